// PNG through libpng: the reader, which resizes while the rows come in,
// and the writer.
#include "codecs.h"

#include "deflate.h"
#include "exif.h"
#include "files.h"
#include "resample.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <png.h>

namespace pg {

namespace {

// libpng reports fatal errors through a callback that must not return: it
// jumps back to the setjmp of the call that started the codec, with the
// message kept here. Warnings are dropped.
struct PngError {
  // A plain array, so that png_fail has nothing to destroy when it jumps away. A longer message is
  // cut to 255 characters.
  char message[256];
};

void png_fail(png_structp png, png_const_charp msg) {
  auto *e = static_cast<PngError *>(png_get_error_ptr(png));
  std::snprintf(e->message, sizeof e->message, "%s", msg);
  png_longjmp(png, 1);
}

void png_quiet(png_structp, png_const_charp) {}

// ---------------------------------------------------------------- reading

// The compressed data, a slice of the source at a time.
struct PngReader {
  // Borrowed from the caller of decode_png, not owned.
  ByteSource *src = nullptr;
  uint64_t pos = 0; // of buf's first byte in the source
  std::vector<uint8_t> buf;
  // buf holds len valid bytes, of which the first at are used up; at == len means that a new slice
  // is due.
  size_t at = 0, len = 0;
  std::string failure; // the source's own reason, when reading failed
  PngError err;
};

// libpng wants exactly n bytes and takes no count back, so this either fills all of out or ends in
// png_error. With 6 bytes left in buf and n at 10, it copies 6, refills, and copies 4 more.
void png_read_stream(png_structp png, png_bytep out, size_t n) {
  auto *r = static_cast<PngReader *>(png_get_io_ptr(png));
  while (n > 0) {
    if (r->at == r->len) {
      // Moves past the used slice before len is cleared; the first time both are 0 and reading
      // starts at the beginning.
      r->pos += r->len;
      r->at = r->len = 0;
      // The error is only noted inside the handler and raised after it has ended, because
      // png_error jumps and a jump must not leave a catch block.
      bool failed = false;
      try {
        r->len = r->src->read_at(r->buf.data(), r->buf.size(), r->pos);
      } catch (const Failure &f) {
        r->failure = f.what();
        failed = true;
      }
      if (failed)
        png_error(png, "cannot read the source");
      if (r->len == 0)
        png_error(png, "file ends early");
    }
    const size_t k = std::min(n, r->len - r->at);
    std::memcpy(out, r->buf.data() + r->at, k);
    r->at += k;
    out += k;
    n -= k;
  }
}

// Owns all that decoding allocates. It lives in decode_png's frame, outside the function that a
// libpng error jumps back into, so its destructor runs on success and failure alike.
struct PngDecoder {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngReader reader{};
  std::unique_ptr<Resampler> rs;
  std::vector<uint8_t> pixels;
  std::vector<png_bytep> rows;
  std::string failure;
  int failure_code = kBadSource;
  ~PngDecoder() {
    if (png)
      png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

// Called before and after the image data. The pointers from libpng belong to its structures, so
// the contents are copied. EXIF and XMP found the first time are kept the second time.
void png_metadata(png_structp png, png_infop info, Metadata &meta) {
  png_charp name = nullptr;
  int comp = 0;
  png_bytep profile = nullptr;
  png_uint_32 len = 0;
  if (png_get_iCCP(png, info, &name, &comp, &profile, &len) && profile)
    meta.icc.assign(profile, profile + len);
  png_bytep exif = nullptr;
  png_uint_32 exif_len = 0;
  if (meta.exif.empty() && png_get_eXIf_1(png, info, &exif_len, &exif) && exif)
    meta.exif = exif_tiff(exif, exif_len);
  png_textp text = nullptr;
  int n = 0;
  if (meta.xmp.empty() && png_get_text(png, info, &text, &n) > 0) {
    for (int i = 0; i < n; ++i)
      if (std::strcmp(text[i].key, "XML:com.adobe.xmp") == 0 && text[i].text) {
        // libpng keeps the length of an iTXt text, marked by a compression value above 0, in a
        // field of its own; tEXt and zTXt use text_length.
        meta.xmp.assign(text[i].text, text[i].compression > 0
                                          ? text[i].itxt_length
                                          : text[i].text_length);
        break;
      }
  }
}

// Big-endian 16-bit samples to 8 bits, rounded as libpng's
// png_set_scale_16 rounds them, so that the pixels are the same either way.
void scale_16_to_8(const uint8_t *in, size_t samples, uint8_t *out) {
  for (size_t i = 0; i < samples; ++i) {
    const int high = in[2 * i], low = in[2 * i + 1];
    out[i] = static_cast<uint8_t>(high + (((low - high + 128) * 65535) >> 24));
  }
}

bool decode_png_rows(PngDecoder &d, const Planner &plan, Decoded &out,
                     const Limits &limits) {
  d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d.reader.err, png_fail,
                                 png_quiet);
  if (!d.png)
    return false;
  d.info = png_create_info_struct(d.png);
  if (!d.info)
    return false;
  if (setjmp(png_jmpbuf(d.png)))
    return false;
  png_set_read_fn(d.png, &d.reader, png_read_stream);
#ifdef PNG_IGNORE_ADLER32
  // zlib's checksum of the inflated data costs a tenth of the time of a
  // large image; each chunk's CRC, which libpng still checks, already
  // finds damaged data.
  png_set_option(d.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
  png_set_user_limits(d.png, 1u << 20, 1u << 20);
  png_set_chunk_malloc_max(d.png, 64u << 20);
  png_read_info(d.png, d.info);

  png_uint_32 w32 = 0, h32 = 0;
  int depth = 0, type = 0, interlace = 0;
  png_get_IHDR(d.png, d.info, &w32, &h32, &depth, &type, &interlace, nullptr,
               nullptr);
  const int w = static_cast<int>(w32), h = static_cast<int>(h32);
  Header hd;
  Plan p;
  try {
    check_size(w, h, limits.max_pixels);
    png_metadata(d.png, d.info, out.meta);
    hd.width = w;
    hd.height = h;
    hd.orientation = exif_orientation(out.meta.exif);
    out.orientation = hd.orientation;
    p = checked_plan(plan, hd);
  } catch (const Failure &f) {
    d.failure = f.what();
    d.failure_code = f.code;
    return false;
  }

  if (type == PNG_COLOR_TYPE_PALETTE)
    png_set_palette_to_rgb(d.png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8)
    png_set_expand_gray_1_2_4_to_8(d.png);
  if (png_get_valid(d.png, d.info, PNG_INFO_tRNS))
    png_set_tRNS_to_alpha(d.png);
  // 16-bit rows of a progressive image are scaled to 8 bits by libpng;
  // those of the others here, straight into the resampler's rows, several
  // times faster than libpng's transform.
  const bool wide = depth == 16 && interlace == PNG_INTERLACE_NONE;
  if (depth == 16 && !wide)
    png_set_scale_16(d.png);
  const int passes = png_set_interlace_handling(d.png);
  png_read_update_info(d.png, d.info);
  const int channels = png_get_channels(d.png, d.info);
  const size_t read_stride = png_get_rowbytes(d.png, d.info);
  const size_t stride = static_cast<size_t>(w) * channels;
  if (channels < 1 || channels > 4 || read_stride != stride * (wide ? 2 : 1)) {
    d.failure = "unsupported PNG layout";
    return false;
  }
  // Interlaced: every pass touches every row, so the image is whole only
  // at the end, and held whole until then.
  if (passes > 1) {
    hd.decoder_bytes =
        static_cast<uint64_t>(stride) * h + sizeof(png_bytep) * h;
    try {
      p = checked_plan(plan, hd);
    } catch (const Failure &f) {
      d.failure = f.what();
      d.failure_code = f.code;
      return false;
    }
  }
  d.rs.reset(new Resampler(w, h, channels, p.width, p.height));
  if (passes > 1) {
    d.pixels.resize(stride * h);
    d.rows.resize(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
      d.rows[static_cast<size_t>(y)] = d.pixels.data() + stride * y;
    png_read_image(d.png, d.rows.data());
    for (int y = 0; y < h; ++y)
      d.rs->push_row(d.rows[static_cast<size_t>(y)]);
  } else if (wide) {
    d.pixels.resize(read_stride);
    for (int y = 0; y < h; ++y) {
      png_read_row(d.png, d.pixels.data(), nullptr);
      int one = 1;
      scale_16_to_8(d.pixels.data(), stride, d.rs->row_space(one));
      d.rs->push_written(1);
    }
  } else {
    for (int y = 0; y < h; ++y) {
      int one = 1;
      png_read_row(d.png, d.rs->row_space(one), nullptr);
      d.rs->push_written(1);
    }
  }
  // Metadata may follow the image data.
  png_read_end(d.png, d.info);
  png_metadata(d.png, d.info, out.meta);
  return true;
}

// ---------------------------------------------------------------- writing

struct PngWriter {
  std::vector<uint8_t> bytes;
  PngError err;
};

// Called by libpng for each piece of output; the pieces are appended in order and together form
// the file.
void png_write_mem(png_structp png, png_bytep data, size_t n) {
  auto *w = static_cast<PngWriter *>(png_get_io_ptr(png));
  w->bytes.insert(w->bytes.end(), data, data + n);
}

void png_flush_mem(png_structp) {}

struct PngEncoder {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngWriter out;
  std::vector<png_bytep> rows;
  ~PngEncoder() {
    if (png)
      png_destroy_write_struct(&png, info ? &info : nullptr);
  }
};

#ifdef PG_HAVE_LIBDEFLATE
// libdeflate's level 6 takes a third of the time of zlib's level 6, which
// the stream below uses, for files 0.5-4% larger on photographs (zlib's
// filtered strategy drops the short matches that libdeflate keeps); level
// 7 comes out about even in size but takes two thirds of the time.
constexpr int kWholeLevel = 6;

// Compressing whole takes the filtered rows and the compressed stream in
// memory besides the image; beyond this, or beyond the run's budget, the
// rows go to zlib's stream one at a time instead.
constexpr uint64_t kMaxWholeBytes = uint64_t(256) << 20;

void put_u32(std::vector<uint8_t> &out, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v >> 24),
                        static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  out.insert(out.end(), b, b + 4);
}

void put_chunk(std::vector<uint8_t> &out, const char *type, const uint8_t *data,
               size_t n) {
  put_u32(out, static_cast<uint32_t>(n));
  const size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + n);
  put_u32(out, png_chunk_crc(out.data() + at, n + 4));
}

// The image data as IDAT chunks of a size decoders read in a few steps,
// then the end chunk.
void put_image_data(std::vector<uint8_t> &out, const uint8_t *stream,
                    size_t size) {
  constexpr size_t kChunk = size_t(256) << 10;
  out.reserve(out.size() + size + 12 * (size / kChunk + 2));
  for (size_t at = 0; at < size; at += kChunk)
    put_chunk(out, "IDAT", stream + at, std::min(kChunk, size - at));
  put_chunk(out, "IEND", nullptr, 0);
}
#endif

// A buffer in large pages when it is large, which saves faulting in
// thousands of small ones; on the heap when it is small, where one large
// page would be most of what the run takes.
class Scratch {
public:
  explicit Scratch(size_t n) {
    if (n >= (size_t(4) << 20))
      big_.reset(new PageBuffer(n));
    else
      small_.reset(new uint8_t[n]); // untouched until written
  }
  uint8_t *data() { return big_ ? big_->data() : small_.get(); }

private:
  std::unique_ptr<PageBuffer> big_;
  std::unique_ptr<uint8_t[]> small_;
};

// The image data compressed whole, when it can be.
struct WholeData {
  std::unique_ptr<Scratch> buf;
  size_t size = 0;
};

WholeData whole_image_data(const Image &img, uint64_t memory_bytes) {
  WholeData z;
#ifdef PG_HAVE_LIBDEFLATE
  const uint64_t filtered =
      png_filtered_bytes(img.width, img.height, img.channels);
  if (filtered > kMaxWholeBytes)
    return z;
  // The compressor's own tables are well under 1 MiB at this level.
  const size_t bound = zlib_compress_bound(filtered);
  const uint64_t need =
      img.pixels.size() + filtered + bound + (uint64_t(1) << 20);
  if (need > memory_bytes)
    return z;
  try {
    Scratch rows(filtered);
    png_filter_rows(img, rows.data());
    z.buf.reset(new Scratch(bound));
    z.size =
        zlib_compress_whole(rows.data(), filtered, kWholeLevel, z.buf->data());
  } catch (const std::bad_alloc &) {
    z.size = 0;
  }
  if (z.size == 0)
    z.buf.reset();
#else
  (void)img;
  (void)memory_bytes;
#endif
  return z;
}

bool encode_png_into(PngEncoder &e, const Image &img, const Metadata &meta,
                     const WholeData &whole) {
  e.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &e.out.err, png_fail,
                                  png_quiet);
  if (!e.png)
    return false;
  e.info = png_create_info_struct(e.png);
  if (!e.info)
    return false;
  if (setjmp(png_jmpbuf(e.png)))
    return false;
  png_set_write_fn(e.png, &e.out, png_write_mem, png_flush_mem);
  // A profile libpng finds inconsistent is left out rather than failing
  // the whole image.
  png_set_benign_errors(e.png, 1);
  png_set_compression_level(e.png, 6);
  static const int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                               PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(e.png, e.info, static_cast<png_uint_32>(img.width),
               static_cast<png_uint_32>(img.height), 8,
               kTypes[img.channels - 1], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!meta.icc.empty())
    png_set_iCCP(e.png, e.info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                 meta.icc.data(), static_cast<png_uint_32>(meta.icc.size()));
  if (!meta.exif.empty())
    png_set_eXIf_1(e.png, e.info, static_cast<png_uint_32>(meta.exif.size()),
                   const_cast<png_bytep>(meta.exif.data()));
  png_text text;
  std::memset(&text, 0, sizeof text);
  if (!meta.xmp.empty()) {
    text.compression = PNG_ITXT_COMPRESSION_NONE;
    text.key = const_cast<png_charp>("XML:com.adobe.xmp");
    text.text = const_cast<png_charp>(meta.xmp.c_str());
    text.itxt_length = meta.xmp.size();
    png_set_text(e.png, e.info, &text, 1);
  }
#ifdef PG_HAVE_LIBDEFLATE
  if (whole.size > 0) {
    // libpng writes the signature and every chunk before the image data,
    // the metadata included, so that only the image data and the end are
    // left: nothing it writes after them is set here.
    png_write_info(e.png, e.info);
    put_image_data(e.out.bytes, whole.buf->data(), whole.size);
    return true;
  }
#else
  (void)whole;
#endif
  e.rows.resize(static_cast<size_t>(img.height));
  for (int y = 0; y < img.height; ++y)
    e.rows[static_cast<size_t>(y)] = const_cast<png_bytep>(img.row(y));
  png_set_rows(e.png, e.info, e.rows.data());
  png_write_png(e.png, e.info, PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
}

} // namespace

void decode_png(ByteSource &src, const Planner &plan, Decoded &out,
                const Limits &limits) {
  PngDecoder d;
  d.reader.src = &src;
  d.reader.buf.resize(64 * 1024);
  d.reader.err.message[0] = 0;
  if (!decode_png_rows(d, plan, out, limits)) {
    if (!d.failure.empty())
      throw Failure(d.failure_code, d.failure);
    if (!d.reader.failure.empty())
      throw Failure(kBadSource, d.reader.failure);
    throw Failure(kBadSource, std::string("PNG: ") + d.reader.err.message);
  }
  out.image = d.rs->finish();
}

std::vector<uint8_t> encode_png(const Image &img, const Metadata &meta,
                                uint64_t memory_bytes) {
  const WholeData whole = whole_image_data(img, memory_bytes);
  PngEncoder e;
  e.out.err.message[0] = 0;
  if (!encode_png_into(e, img, metadata_for(meta, img), whole))
    throw Failure(kWriteFailed,
                  std::string("PNG encoder: ") + e.out.err.message);
  return std::move(e.out.bytes);
}

} // namespace pg
