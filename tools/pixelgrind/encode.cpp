/*
 * Compresses an image in memory to JPEG, PNG or WebP and embeds the ICC, EXIF and XMP blocks that
 * go with it. The encoders first pass the metadata through metadata_for, then hand pixels and
 * blocks to their library and return the finished bytes or throw Failure(kWriteFailed). JPEG and
 * PNG errors come back through setjmp, so their library state sits in a struct of the calling
 * function, outside the frame that is jumped into. WebP reports errors by return value and gets
 * its metadata in a second pass over the compressed stream.
 */
#include "encode.h"
#include "codec_errors.h"

#include "effects.h"
#include "exif.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace pg {

Metadata metadata_for(const Metadata &meta, const Image &img) {
  Metadata m = meta;
  char cs[5];
  const char *space = icc_colour_space(m.icc, cs);
  const bool grey = img.channels <= 2;
  // ICC signatures have four characters, hence the space in "RGB ". A profile under 128 bytes
  // yields an empty string, matches neither name and is dropped too.
  if (std::strcmp(space, grey ? "GRAY" : "RGB ") != 0)
    m.icc.clear();
  if (!m.exif.empty())
    exif_mark_resized(m.exif, img.width, img.height);
  xmp_reset_orientation(m.xmp);
  return m;
}

namespace {

// ---------------------------------------------------------------- JPEG

struct JpegEncoder {
  jpeg_compress_struct cinfo;
  JpegError err;
  // Set only after jpeg_create_compress returns, so the destructor never destroys a cinfo that was
  // not set up.
  bool created = false;
  unsigned char *buf = nullptr;
  unsigned long size = 0;
  ~JpegEncoder() {
    if (created)
      jpeg_destroy_compress(&cinfo);
    std::free(buf);
  }
};

// The terminating NUL belongs to the identifier, so sizeof, which counts it, gives the right
// length.
constexpr const char kXmpId[] = "http://ns.adobe.com/xap/1.0/";
// A marker's 16-bit length field counts its own two bytes, which leaves 65535 - 2 for the payload.
constexpr size_t kMaxMarker = 65533;

bool encode_jpeg_into(JpegEncoder &e, const Image &img, const Metadata &meta) {
  jpeg_compress_struct &ci = e.cinfo;
  ci.err = jpeg_std_error(&e.err.mgr);
  // Must be in place before jpeg_create_compress, which can already report an error.
  e.err.mgr.error_exit = jpeg_fail;
  if (setjmp(e.err.jump))
    return false;
  jpeg_create_compress(&ci);
  e.created = true;
  jpeg_mem_dest(&ci, &e.buf, &e.size);
  ci.image_width = static_cast<JDIMENSION>(img.width);
  ci.image_height = static_cast<JDIMENSION>(img.height);
  ci.input_components = img.channels;
  ci.in_color_space = img.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // Derives its defaults from in_color_space, so that is set before, while quality and Huffman
  // optimisation come after or they would be overwritten.
  jpeg_set_defaults(&ci);
  jpeg_set_quality(&ci, 90, TRUE);
  ci.optimize_coding = TRUE;
  jpeg_start_compress(&ci, TRUE);
  // Markers have to be written between jpeg_start_compress and the first scanline. A block that is
  // too large is left out without an error: 65527 bytes of EXIF plus the 6-byte prefix just fit,
  // 65528 do not.
  if (!meta.exif.empty() && meta.exif.size() + 6 <= kMaxMarker) {
    std::vector<uint8_t> app1(6 + meta.exif.size());
    std::memcpy(app1.data(), "Exif\0\0", 6);
    std::memcpy(app1.data() + 6, meta.exif.data(), meta.exif.size());
    jpeg_write_marker(&ci, JPEG_APP0 + 1, app1.data(),
                      static_cast<unsigned>(app1.size()));
  }
  if (!meta.xmp.empty() && meta.xmp.size() + sizeof kXmpId <= kMaxMarker) {
    std::vector<uint8_t> app1(sizeof kXmpId + meta.xmp.size());
    std::memcpy(app1.data(), kXmpId, sizeof kXmpId);
    std::memcpy(app1.data() + sizeof kXmpId, meta.xmp.data(), meta.xmp.size());
    jpeg_write_marker(&ci, JPEG_APP0 + 1, app1.data(),
                      static_cast<unsigned>(app1.size()));
  }
  // Needs no size check, as libjpeg splits a long profile over several markers.
  if (!meta.icc.empty())
    jpeg_write_icc_profile(&ci, meta.icc.data(),
                           static_cast<unsigned>(meta.icc.size()));
  while (ci.next_scanline < ci.image_height) {
    JSAMPROW row =
        const_cast<JSAMPROW>(img.row(static_cast<int>(ci.next_scanline)));
    jpeg_write_scanlines(&ci, &row, 1);
  }
  jpeg_finish_compress(&ci);
  return true;
}

// ---------------------------------------------------------------- PNG

struct PngWriter {
  std::vector<uint8_t> bytes;
  PngError err;
};

void png_write_mem(png_structp png, png_bytep data, size_t n) {
  auto *w = static_cast<PngWriter *>(png_get_io_ptr(png));
  w->bytes.insert(w->bytes.end(), data, data + n);
}

void png_flush_mem(png_structp) {}

// libpng keeps pointers to out and out.err, so this object must stay where it is until the write
// struct is destroyed.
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

bool encode_png_into(PngEncoder &e, const Image &img, const Metadata &meta) {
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
  // Indexed by channels - 1, so the image must have 1 to 4 channels; 3 channels pick index 2, RGB.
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
  // libpng stores only the row pointers, so both this array and the pixels must stay unchanged
  // until png_write_png returns.
  e.rows.resize(static_cast<size_t>(img.height));
  for (int y = 0; y < img.height; ++y)
    e.rows[static_cast<size_t>(y)] = const_cast<png_bytep>(img.row(y));
  png_set_rows(e.png, e.info, e.rows.data());
  png_write_png(e.png, e.info, PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
}

} // namespace

std::vector<uint8_t> encode_jpeg(const Image &img, const Metadata &meta) {
  JpegEncoder e;
  e.err.message[0] = 0;
  // The temporary from metadata_for lives until the whole condition is evaluated, so the encoder
  // can refer to it throughout.
  if (!encode_jpeg_into(e, img, metadata_for(meta, img)))
    throw Failure(kWriteFailed, std::string("JPEG encoder: ") + e.err.message);
  return std::vector<uint8_t>(e.buf, e.buf + e.size);
}

std::vector<uint8_t> encode_png(const Image &img, const Metadata &meta) {
  PngEncoder e;
  // A create call that returns null may not have gone through png_fail, so the message must
  // already be a valid string.
  e.out.err.message[0] = 0;
  if (!encode_png_into(e, img, metadata_for(meta, img)))
    throw Failure(kWriteFailed,
                  std::string("PNG encoder: ") + e.out.err.message);
  // A member of a local is not moved implicitly; without std::move the bytes would be copied.
  return std::move(e.out.bytes);
}

// ---------------------------------------------------------------- WebP

std::vector<uint8_t> encode_webp(const Image &in, const Metadata &meta_in) {
  // Converting first lets metadata_for see the RGB channel count, so a grey profile is dropped
  // along with the grey mode.
  const Image img = grey_to_rgb(in);
  const Metadata meta = metadata_for(meta_in, img);
  WebPConfig config;
  WebPPicture pic;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&pic))
    throw Failure(kWriteFailed, "WebP encoder: version mismatch");
  config.quality = 90;
  // Selects YUV input, the form lossy compression works on; the import below converts to it.
  pic.use_argb = 0;
  pic.width = img.width;
  pic.height = img.height;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  const int stride = img.width * img.channels;
  const int imported =
      img.channels == 4 ? WebPPictureImportRGBA(&pic, img.pixels.data(), stride)
                        : WebPPictureImportRGB(&pic, img.pixels.data(), stride);
  const int ok = imported && WebPEncode(&config, &pic);
  const int why = pic.error_code;
  WebPPictureFree(&pic);
  if (!ok) {
    WebPMemoryWriterClear(&writer);
    throw Failure(kWriteFailed, "WebP encoder: error " + std::to_string(why));
  }
  std::vector<uint8_t> bytes(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  if (meta.icc.empty() && meta.exif.empty() && meta.xmp.empty())
    return bytes;

  WebPMux *mux = WebPMuxNew();
  if (!mux)
    throw Failure(kWriteFailed, "WebP: out of memory");
  // Handed to the mux without copying (the 0 below), so bytes must outlive the mux.
  WebPData image = {bytes.data(), bytes.size()};
  bool good = WebPMuxSetImage(mux, &image, 0) == WEBP_MUX_OK;
  // Skips empty blocks, and once one call has failed the later ones do nothing, so a single check
  // after assembly covers them all.
  auto chunk = [&](const char *id, const void *p, size_t n) {
    if (n == 0)
      return;
    WebPData d = {static_cast<const uint8_t *>(p), n};
    good = good && WebPMuxSetChunk(mux, id, &d, 1) == WEBP_MUX_OK;
  };
  chunk("ICCP", meta.icc.data(), meta.icc.size());
  chunk("EXIF", meta.exif.data(), meta.exif.size());
  chunk("XMP ", meta.xmp.data(), meta.xmp.size());
  WebPData assembled = {nullptr, 0};
  good = good && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
  WebPMuxDelete(mux);
  if (!good) {
    WebPDataClear(&assembled);
    throw Failure(kWriteFailed, "WebP: cannot add the metadata");
  }
  std::vector<uint8_t> out(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  return out;
}

} // namespace pg
