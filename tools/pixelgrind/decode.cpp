/*
 * Turns a JPEG, PNG or WebP file held in memory into a resized image with its metadata and
 * orientation. decode_fast picks the decoder from the leading bytes. Each decoder checks the
 * header's size, collects metadata, asks the planner for a target and pushes rows from top to
 * bottom into a Resampler, whose finish gives the image. Errors in libjpeg and libpng arrive by
 * longjmp, so decode_jpeg_rows and decode_png_rows return false and their callers, which own the
 * decoder state, throw the Failure.
 */
#include "decode.h"
#include "codec_errors.h"

#include "exif.h"
#include "resample.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <jerror.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

namespace pg {

// Each length test comes before the bytes it guards, so empty or short input ends as Unknown.
// Bytes 4 to 7 of a WebP file hold the RIFF size and are not compared.
Format sniff(const uint8_t *d, size_t n) {
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF)
    return Format::Jpeg;
  if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0)
    return Format::Png;
  if (n >= 12 && std::memcmp(d, "RIFF", 4) == 0 &&
      std::memcmp(d + 8, "WEBP", 4) == 0)
    return Format::Webp;
  return Format::Unknown;
}

namespace {

void check_size(int w, int h, uint64_t max_pixels) {
  if (w <= 0 || h <= 0)
    throw Failure(kBadSource, "image has no pixels");
  if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > max_pixels)
    throw Failure(kBadSource,
                  "image of " + std::to_string(w) + "x" + std::to_string(h) +
                      " pixels exceeds the limit of " +
                      std::to_string(max_pixels / 1000000) + " megapixels");
}

Plan checked_plan(const Planner &plan, const Header &h) {
  Plan p = plan(h);
  if (p.width <= 0 || p.height <= 0)
    throw Failure(kBadArguments, "target size has no pixels");
  return p;
}

// ---------------------------------------------------------------- JPEG

// jpeg_fail jumps back into decode_jpeg_rows. Everything that needs freeing
// lives in JpegDecoder, outside the frames the jump skips.
void jpeg_warn(j_common_ptr c, int level) {
  // Data that ends before the image does is an error, not a grey band.
  if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF)
    jpeg_fail(c);
}

// Hostile files can hold thousands of tiny progressive scans; real ones
// have about ten.
void jpeg_progress(j_common_ptr c) {
  // The callback's type covers compressors too, so the kind is checked before the cast. Scan 501
  // ends the decoding through the same jump as jpeg_fail, with a message of its own.
  if (c->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > 500) {
    auto *e = reinterpret_cast<JpegError *>(c->err);
    std::snprintf(e->message, sizeof e->message, "too many scans");
    longjmp(e->jump, 1);
  }
}

// Owns what one JPEG decode acquires, so its destructor frees it after success, a jump or an
// exception. cinfo points to err and progress, so the object must stay in place while libjpeg
// runs. failure holds the text of a Failure caught in decode_jpeg_rows; when it is empty,
// err.message has libjpeg's own text.
struct JpegDecoder {
  jpeg_decompress_struct cinfo;
  JpegError err;
  jpeg_progress_mgr progress;
  bool created = false;
  std::unique_ptr<Resampler> rs;
  std::vector<uint8_t> rows;
  std::vector<uint8_t> rgb;
  cmsHPROFILE cmyk_profile = nullptr;
  cmsHPROFILE srgb = nullptr;
  cmsHTRANSFORM transform = nullptr;
  unsigned char *icc = nullptr;
  std::string failure;
  int failure_code = kBadSource;
  ~JpegDecoder() {
    if (transform)
      cmsDeleteTransform(transform);
    if (cmyk_profile)
      cmsCloseProfile(cmyk_profile);
    if (srgb)
      cmsCloseProfile(srgb);
    std::free(icc);
    // created stays false until jpeg_create_decompress has returned; before that, cinfo may hold
    // pointers that were never set.
    if (created)
      jpeg_destroy_decompress(&cinfo);
  }
};

constexpr const char kXmpId[] = "http://ns.adobe.com/xap/1.0/";

// Picks the DCT scale M/8: the smallest that still leaves the decoded image
// at least twice the target on both axes, so that the Lanczos filter does
// the last step and keeps its quality. Only 1/8, 1/4 and 1/2 have SIMD
// inverse DCTs in libjpeg-turbo; the other eighths decode slower than the
// full size does.
int pick_jpeg_scale(int w, int h, const Plan &p) {
  // Adding 7 rounds up, as libjpeg does for its output size. For 4000x3000 and a target of 800x600
  // the test wants 1600x1200: 1 gives 500x375, 2 gives 1000x750, and 4 gives 2000x1500 and is
  // taken. A target above about a quarter of the source on either axis ends at 8, the full size.
  static const int kScales[] = {1, 2, 4, 8};
  for (int m : kScales) {
    const long sw = (static_cast<long>(w) * m + 7) / 8;
    const long sh = (static_cast<long>(h) * m + 7) / 8;
    if (sw >= 2L * p.width && sh >= 2L * p.height)
      return m;
  }
  return 8;
}

void cmyk_to_rgb(JpegDecoder &d, const uint8_t *in, uint8_t *out, int n) {
  if (d.transform) {
    cmsDoTransform(d.transform, in, out, static_cast<cmsUInt32Number>(n));
    return;
  }
  // No profile: the usual inverted CMYK of Adobe's writers, or plain CMYK.
  const bool inverted = d.cinfo.saw_Adobe_marker;
  for (int x = 0; x < n; ++x) {
    int c = in[4 * x], m = in[4 * x + 1], y = in[4 * x + 2], k = in[4 * x + 3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    // By now the four values are amounts of light, 255 meaning no ink, so each colour is
    // multiplied by the black share. With c = 200 and k = 128, (25600 + 127) / 255 gives 100.
    out[3 * x] = static_cast<uint8_t>((c * k + 127) / 255);
    out[3 * x + 1] = static_cast<uint8_t>((m * k + 127) / 255);
    out[3 * x + 2] = static_cast<uint8_t>((y * k + 127) / 255);
  }
}

// Runs libjpeg; returns false after a libjpeg error (message in d.err).
bool decode_jpeg_rows(JpegDecoder &d, const uint8_t *data, size_t size,
                      const Planner &plan, Decoded &out, uint64_t max_pixels) {
  jpeg_decompress_struct &ci = d.cinfo;
  ci.err = jpeg_std_error(&d.err.mgr);
  d.err.mgr.error_exit = jpeg_fail;
  d.err.mgr.emit_message = jpeg_warn;
  // jpeg_fail lands here with a nonzero value. The handlers and the jump point must be in place
  // before jpeg_create_decompress, the first call that can fail through them.
  if (setjmp(d.err.jump))
    return false;
  jpeg_create_decompress(&ci);
  d.created = true;
  d.progress.progress_monitor = jpeg_progress;
  ci.progress = &d.progress;
  jpeg_mem_src(&ci, data, static_cast<unsigned long>(size));
  // Markers are kept only if asked for before the header is read: APP1 carries EXIF and XMP, APP2
  // the ICC profile. A marker holds at most 65533 bytes of data, so the limit of 0xFFFF cuts none
  // short.
  jpeg_save_markers(&ci, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&ci, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&ci, TRUE);

  const int w = static_cast<int>(ci.image_width);
  const int h = static_cast<int>(ci.image_height);
  try {
    check_size(w, h, max_pixels);
  } catch (const Failure &f) {
    d.failure = f.what();
    return false;
  }
  // The first usable block of each kind wins, since later ones find the field filled. sizeof
  // kXmpId counts the closing zero byte, which is part of the identifier in the file, so the XMP
  // packet starts right after it.
  for (jpeg_saved_marker_ptr m = ci.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && out.meta.exif.empty() &&
        m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
      out.meta.exif = exif_tiff(m->data, m->data_length);
    else if (m->marker == JPEG_APP0 + 1 && out.meta.xmp.empty() &&
             m->data_length > sizeof kXmpId &&
             std::memcmp(m->data, kXmpId, sizeof kXmpId) == 0)
      out.meta.xmp.assign(reinterpret_cast<const char *>(m->data) +
                              sizeof kXmpId,
                          m->data_length - sizeof kXmpId);
  }
  unsigned int icc_len = 0;
  if (jpeg_read_icc_profile(&ci, &d.icc, &icc_len) && d.icc)
    out.meta.icc.assign(d.icc, d.icc + icc_len);

  Header hd;
  hd.width = w;
  hd.height = h;
  hd.orientation = exif_orientation(out.meta.exif);
  out.orientation = hd.orientation;
  Plan p;
  try {
    p = checked_plan(plan, hd);
  } catch (const Failure &f) {
    d.failure = f.what();
    d.failure_code = f.code;
    return false;
  }

  int channels = 3;
  bool cmyk = false;
  // libjpeg converts YCCK no further than CMYK, so both leave it with four components and
  // cmyk_to_rgb does the rest. channels counts what the Resampler gets, which is 3 for them too.
  switch (ci.jpeg_color_space) {
  case JCS_GRAYSCALE:
    ci.out_color_space = JCS_GRAYSCALE;
    channels = 1;
    break;
  case JCS_CMYK:
  case JCS_YCCK:
    ci.out_color_space = JCS_CMYK;
    cmyk = true;
    break;
  default:
    ci.out_color_space = JCS_RGB;
    break;
  }
  if (cmyk) {
    char cs[5];
    if (std::strcmp(icc_colour_space(out.meta.icc, cs), "CMYK") == 0) {
      d.cmyk_profile = cmsOpenProfileFromMem(
          out.meta.icc.data(),
          static_cast<cmsUInt32Number>(out.meta.icc.size()));
      d.srgb = cmsCreate_sRGBProfile();
      // The Adobe marker is taken to mean inverted inks, which TYPE_CMYK_8_REV tells lcms. If a
      // profile or the transform cannot be made, transform stays null and cmyk_to_rgb uses its own
      // arithmetic.
      if (d.cmyk_profile && d.srgb)
        d.transform = cmsCreateTransform(
            d.cmyk_profile, ci.saw_Adobe_marker ? TYPE_CMYK_8_REV : TYPE_CMYK_8,
            d.srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    }
    // The pixels leave in sRGB: the CMYK profile no longer describes them.
    out.meta.icc.clear();
  }
  const int m = pick_jpeg_scale(w, h, p);
  ci.scale_num = static_cast<unsigned>(m);
  ci.scale_denom = 8;
  jpeg_start_decompress(&ci);

  // jpeg_start_decompress has set the output size with the M/8 scaling included, so the Resampler
  // starts from ow and oh, not from w and h.
  const int ow = static_cast<int>(ci.output_width);
  const int oh = static_cast<int>(ci.output_height);
  const int comps = ci.output_components;
  d.rs.reset(new Resampler(ow, oh, channels, p.width, p.height));
  const int batch = std::max(1, ci.rec_outbuf_height);
  const size_t stride = static_cast<size_t>(ow) * comps;
  d.rows.resize(stride * batch);
  if (cmyk)
    d.rgb.resize(static_cast<size_t>(ow) * 3);
  // There is room for 16 row pointers, so a larger batch is capped both here and in the read call.
  // That call may return fewer rows than asked for, hence the loop over got.
  JSAMPROW ptrs[16];
  for (int i = 0; i < batch && i < 16; ++i)
    ptrs[i] = d.rows.data() + stride * i;
  while (ci.output_scanline < ci.output_height) {
    const int got = static_cast<int>(jpeg_read_scanlines(
        &ci, ptrs, static_cast<JDIMENSION>(std::min(batch, 16))));
    for (int i = 0; i < got; ++i) {
      if (cmyk) {
        cmyk_to_rgb(d, ptrs[i], d.rgb.data(), ow);
        d.rs->push_row(d.rgb.data());
      } else {
        d.rs->push_row(ptrs[i]);
      }
    }
  }
  jpeg_finish_decompress(&ci);
  return true;
}

void decode_jpeg(const uint8_t *data, size_t size, const Planner &plan,
                 Decoded &out, uint64_t max_pixels) {
  JpegDecoder d;
  d.err.message[0] = 0;
  if (!decode_jpeg_rows(d, data, size, plan, out, max_pixels)) {
    if (!d.failure.empty())
      throw Failure(d.failure_code, d.failure);
    throw Failure(kBadSource, std::string("JPEG: ") + d.err.message);
  }
  out.image = d.rs->finish();
}

// ---------------------------------------------------------------- PNG

struct PngReader {
  const uint8_t *data;
  size_t size;
  // The next byte to hand out. It never passes size, so the subtraction in png_read_mem cannot
  // wrap, and png_error, which does not return, keeps a short file from reaching the memcpy.
  size_t pos;
  PngError err;
};

void png_read_mem(png_structp png, png_bytep out, size_t n) {
  auto *r = static_cast<PngReader *>(png_get_io_ptr(png));
  if (r->size - r->pos < n)
    png_error(png, "file ends early");
  std::memcpy(out, r->data + r->pos, n);
  r->pos += n;
}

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

// Called before and after the pixels are read. EXIF and XMP are taken only while their fields are
// empty, so a block found by the first call stays.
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
        // For iTXt entries, whose compression value is above 0, libpng puts the length in
        // itxt_length and leaves text_length at 0.
        meta.xmp.assign(text[i].text, text[i].compression > 0
                                          ? text[i].itxt_length
                                          : text[i].text_length);
        break;
      }
  }
}

bool decode_png_rows(PngDecoder &d, const Planner &plan, Decoded &out,
                     uint64_t max_pixels) {
  d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d.reader.err, png_fail,
                                 png_quiet);
  if (!d.png)
    return false;
  d.info = png_create_info_struct(d.png);
  if (!d.info)
    return false;
  // From here on png_fail jumps back to this line. The two create calls above need no jump point,
  // as they report failure by returning null.
  if (setjmp(png_jmpbuf(d.png)))
    return false;
  png_set_read_fn(d.png, &d.reader, png_read_mem);
  // Limits a side to 1048576 pixels, which also keeps the casts to int below exact, and the memory
  // for one chunk to 64 MiB. Both must be set before png_read_info, which reads the header and the
  // chunks ahead of the pixels.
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
    check_size(w, h, max_pixels);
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

  // These steps bring the layouts to 8 bits a sample: a palette becomes RGB, transparency kept in
  // tRNS becomes an alpha channel, and 16-bit samples are scaled, so 65535 gives 255.
  if (type == PNG_COLOR_TYPE_PALETTE)
    png_set_palette_to_rgb(d.png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8)
    png_set_expand_gray_1_2_4_to_8(d.png);
  if (png_get_valid(d.png, d.info, PNG_INFO_tRNS))
    png_set_tRNS_to_alpha(d.png);
  if (depth == 16)
    png_set_scale_16(d.png);
  // Must come before png_read_update_info, which settles the layout that channels and stride are
  // read from. The result is 7 for an interlaced file and 1 otherwise.
  const int passes = png_set_interlace_handling(d.png);
  png_read_update_info(d.png, d.info);
  const int channels = png_get_channels(d.png, d.info);
  const size_t stride = png_get_rowbytes(d.png, d.info);
  if (channels < 1 || channels > 4 ||
      stride != static_cast<size_t>(w) * channels) {
    d.failure = "unsupported PNG layout";
    return false;
  }
  d.rs.reset(new Resampler(w, h, channels, p.width, p.height));
  if (passes > 1) {
    // Interlaced: every pass touches every row, so the image is whole only
    // at the end.
    d.pixels.resize(stride * h);
    d.rows.resize(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
      d.rows[static_cast<size_t>(y)] = d.pixels.data() + stride * y;
    png_read_image(d.png, d.rows.data());
    for (int y = 0; y < h; ++y)
      d.rs->push_row(d.rows[static_cast<size_t>(y)]);
  } else {
    d.pixels.resize(stride);
    for (int y = 0; y < h; ++y) {
      png_read_row(d.png, d.pixels.data(), nullptr);
      d.rs->push_row(d.pixels.data());
    }
  }
  // Metadata may follow the image data.
  png_read_end(d.png, d.info);
  png_metadata(d.png, d.info, out.meta);
  return true;
}

void decode_png(const uint8_t *data, size_t size, const Planner &plan,
                Decoded &out, uint64_t max_pixels) {
  PngDecoder d;
  d.reader.data = data;
  d.reader.size = size;
  d.reader.pos = 0;
  d.reader.err.message[0] = 0;
  if (!decode_png_rows(d, plan, out, max_pixels)) {
    if (!d.failure.empty())
      throw Failure(d.failure_code, d.failure);
    throw Failure(kBadSource, std::string("PNG: ") + d.reader.err.message);
  }
  out.image = d.rs->finish();
}

// ---------------------------------------------------------------- WebP

struct DemuxDeleter {
  void operator()(WebPDemuxer *d) const { WebPDemuxDelete(d); }
};

bool decode_webp(const uint8_t *data, size_t size, const Planner &plan,
                 Decoded &out, uint64_t max_pixels) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(data, size, &f) != VP8_STATUS_OK)
    throw Failure(kBadSource, "WebP: cannot read the header");
  if (f.has_animation)
    return false;
  check_size(f.width, f.height, max_pixels);
  WebPData wd = {data, size};
  std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&wd));
  // Without a demuxer only the metadata is lost; the image is still decoded. Chunk numbers start
  // at 1, and the names are four characters, so XMP has a trailing space.
  if (demux) {
    WebPChunkIterator it;
    if (WebPDemuxGetChunk(demux.get(), "ICCP", 1, &it)) {
      out.meta.icc.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
      WebPDemuxReleaseChunkIterator(&it);
    }
    if (WebPDemuxGetChunk(demux.get(), "EXIF", 1, &it)) {
      out.meta.exif = exif_tiff(it.chunk.bytes, it.chunk.size);
      WebPDemuxReleaseChunkIterator(&it);
    }
    if (WebPDemuxGetChunk(demux.get(), "XMP ", 1, &it)) {
      out.meta.xmp.assign(reinterpret_cast<const char *>(it.chunk.bytes),
                          it.chunk.size);
      WebPDemuxReleaseChunkIterator(&it);
    }
  }
  Header hd;
  hd.width = f.width;
  hd.height = f.height;
  hd.orientation = exif_orientation(out.meta.exif);
  out.orientation = hd.orientation;
  const Plan p = checked_plan(plan, hd);
  const int ch = f.has_alpha ? 4 : 3;
  const size_t stride = static_cast<size_t>(f.width) * ch;
  std::vector<uint8_t> pixels(stride * f.height);
  const uint8_t *ok =
      ch == 4 ? WebPDecodeRGBAInto(data, size, pixels.data(), pixels.size(),
                                   static_cast<int>(stride))
              : WebPDecodeRGBInto(data, size, pixels.data(), pixels.size(),
                                  static_cast<int>(stride));
  if (!ok)
    throw Failure(kBadSource, "WebP: cannot decode the image data");
  Resampler rs(f.width, f.height, ch, p.width, p.height);
  for (int y = 0; y < f.height; ++y)
    rs.push_row(pixels.data() + stride * y);
  out.image = rs.finish();
  return true;
}

} // namespace

// Unknown input returns false with out untouched, whereas a decoder that throws may already have
// put metadata and orientation into it.
bool decode_fast(const uint8_t *data, size_t size, const Planner &plan,
                 Decoded &out, uint64_t max_pixels) {
  switch (sniff(data, size)) {
  case Format::Jpeg:
    decode_jpeg(data, size, plan, out, max_pixels);
    return true;
  case Format::Png:
    decode_png(data, size, plan, out, max_pixels);
    return true;
  case Format::Webp:
    return decode_webp(data, size, plan, out, max_pixels);
  case Format::Unknown:
    break;
  }
  return false;
}

} // namespace pg
