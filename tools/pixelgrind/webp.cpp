// WebP through libwebp: the reader of still images and the writer, with
// the metadata chunks through libwebpmux/libwebpdemux.
#include "codecs.h"

#include "effects.h"
#include "environment.h"
#include "exif.h"
#include "files.h"
#include "resample.h"

#include <algorithm>
#include <memory>
#include <string>

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace pg {

namespace {

struct IDecoderDeleter {
  void operator()(WebPIDecoder *d) const { WebPIDelete(d); }
};

uint32_t le32(const uint8_t *p) {
  return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
         (uint32_t(p[3]) << 24);
}

// Metadata chunks larger than this are left behind rather than read.
constexpr uint32_t kMaxMetadataChunk = 64u << 20;

// What the container says, found by reading the chunk headers alone and
// skipping over the image data: the image's first bytes for its header,
// the metadata, whether it is an animation, and where the container ends
// (anything after it is not read).
struct Container {
  std::vector<uint8_t> head; // RIFF header, VP8X, start of the image chunk
  bool animated = false;
  bool lossy_alpha = false; // an ALPH chunk: libwebp holds full planes
  bool lossless = false;    // VP8L: libwebp holds the whole image, 4 B/px
  uint64_t end = 0;
};

void read_exact(ByteSource &src, uint8_t *into, size_t n, uint64_t at) {
  if (src.read_at(into, n, at) != n)
    throw Failure(kBadSource, "WebP: image data ends early");
}

Container walk_container(ByteSource &src, Metadata &meta) {
  Container c;
  uint8_t riff[12];
  read_exact(src, riff, sizeof riff, 0);
  c.end = std::min<uint64_t>(src.size(), 8 + uint64_t(le32(riff + 4)));
  c.head.assign(riff, riff + sizeof riff);
  uint64_t pos = 12;
  while (pos + 8 <= c.end) {
    uint8_t ch[8];
    read_exact(src, ch, sizeof ch, pos);
    const uint32_t size = le32(ch + 4);
    const uint64_t payload = pos + 8;
    const uint64_t next = payload + size + (size & 1);
    const std::string id(reinterpret_cast<const char *>(ch), 4);
    if (id == "VP8 " || id == "VP8L") {
      c.lossless = c.lossless || id == "VP8L";
      if (c.head.size() == 12 || c.head.size() == 12 + 18) {
        const size_t n =
            static_cast<size_t>(std::min<uint64_t>(64, c.end - payload));
        c.head.insert(c.head.end(), ch, ch + 8);
        c.head.resize(c.head.size() + n);
        read_exact(src, c.head.data() + c.head.size() - n, n, payload);
      }
    } else if (id == "VP8X" && size >= 10 && c.head.size() == 12) {
      c.head.insert(c.head.end(), ch, ch + 8);
      c.head.resize(c.head.size() + 10);
      read_exact(src, c.head.data() + c.head.size() - 10, 10, payload);
    } else if (id == "ANIM" || id == "ANMF") {
      c.animated = true;
      return c;
    } else if (id == "ALPH") {
      c.lossy_alpha = true;
    } else if ((id == "ICCP" || id == "EXIF" || id == "XMP ") &&
               size <= kMaxMetadataChunk && payload + size <= c.end) {
      std::vector<uint8_t> bytes(size);
      read_exact(src, bytes.data(), size, payload);
      if (id == "ICCP" && meta.icc.empty())
        meta.icc = std::move(bytes);
      else if (id == "EXIF" && meta.exif.empty())
        meta.exif = exif_tiff(bytes.data(), bytes.size());
      else if (id == "XMP " && meta.xmp.empty())
        meta.xmp.assign(bytes.begin(), bytes.end());
    }
    pos = next;
  }
  return c;
}

} // namespace

bool decode_webp(ByteSource &src, const Planner &plan, Decoded &out,
                 const Limits &limits) {
  Metadata meta;
  const Container c = walk_container(src, meta);
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(c.head.data(), c.head.size(), &f) != VP8_STATUS_OK)
    throw Failure(kBadSource, "WebP: cannot read the header");
  if (f.has_animation || c.animated)
    return false;
  check_size(f.width, f.height, limits.max_pixels);
  out.meta = std::move(meta);
  Header hd;
  hd.width = f.width;
  hd.height = f.height;
  hd.orientation = exif_orientation(out.meta.exif);
  // libwebp keeps the compressed data it is given, a lossless image whole
  // at 4 bytes a pixel, and the alpha of a lossy one the same way (it is
  // coded losslessly) plus a plane of its own.
  const uint64_t area = static_cast<uint64_t>(f.width) * f.height;
  hd.decoder_bytes =
      (c.lossy_alpha ? area * 5 : 0) + c.end + (c.lossless ? area * 4 : 0);
  out.orientation = hd.orientation;
  const Plan p = checked_plan(plan, hd);
  const int ch = f.has_alpha ? 4 : 3;
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config))
    throw Failure(kBadSource, "WebP: library version mismatch");
  // Shrunk while decoding to no less than twice the target on each axis,
  // as the JPEG path does in the DCT, so that the Lanczos filter still does
  // the last step. libwebp's shrinking costs about as much per output pixel
  // as our filter does per source pixel, so it pays only when it at least
  // halves each side; otherwise the whole size is decoded (a lossless
  // 6000x4000 photograph to 1920 px: a quarter less CPU time).
  int sw = std::min(f.width, 2 * p.width);
  int sh = std::min(f.height, 2 * p.height);
  if (2 * static_cast<int64_t>(sw) > f.width ||
      2 * static_cast<int64_t>(sh) > f.height) {
    sw = f.width;
    sh = f.height;
  }
  if (sw < f.width || sh < f.height) {
    config.options.use_scaling = 1;
    config.options.scaled_width = sw;
    config.options.scaled_height = sh;
  }
  config.options.use_threads = environment().threads > 1;
  config.output.colorspace = ch == 4 ? MODE_RGBA : MODE_RGB;
  // The rows land in a buffer of ours, which outlives the decoder: libwebp
  // writes each row in its place in a whole image, and the part already
  // read goes back to the system as the rows move on to the resampler.
  const size_t stride = static_cast<size_t>(sw) * ch;
  PageBuffer rows(stride * static_cast<size_t>(sh));
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = rows.data();
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = rows.size();
  std::unique_ptr<WebPIDecoder, IDecoderDeleter> idec(
      WebPIDecode(nullptr, 0, &config));
  if (!idec)
    throw Failure(kBadSource, "WebP: cannot decode the image data");
  // Fed a slice at a time, so that the rows decoded so far go on to the
  // resampler while the rest is still being read and decoded.
  Resampler rs(sw, sh, ch, p.width, p.height);
  rs.set_row_sink(out.on_row);
  // The compressed data is read into one buffer of the container's size,
  // which libwebp decodes from in place as it grows (appending instead
  // would have it copy all it holds into a new buffer at every slice).
  // About 64 rows' worth of data a slice, so that the rows written into
  // the output between two looks stay few even for a file that holds a
  // row in a hundred bytes.
  // Lossless data is fed in eighths: libwebp decodes it in batches of
  // rows and starts a batch over when the data ends inside it, so small
  // slices would decode much of the image twice.
  const size_t kSlice =
      c.lossless
          ? static_cast<size_t>(std::max<uint64_t>(
                64 * 1024, std::min<uint64_t>(8u << 20, c.end / 8)))
          : static_cast<size_t>(std::max<uint64_t>(
                4096, std::min<uint64_t>(64 * 1024,
                                         c.end * 64 / std::max(1, f.height))));
  std::unique_ptr<uint8_t[]> data(new uint8_t[static_cast<size_t>(c.end)]);
  uint64_t fed = 0;
  int pushed = 0;
  VP8StatusCode status = VP8_STATUS_SUSPENDED;
  while (status == VP8_STATUS_SUSPENDED && fed < c.end) {
    const size_t n = src.read_at(
        data.get() + fed,
        static_cast<size_t>(std::min<uint64_t>(kSlice, c.end - fed)), fed);
    if (n == 0)
      break;
    fed += n;
    status = WebPIUpdate(idec.get(), data.get(), static_cast<size_t>(fed));
    int last_y = 0, width = 0, height = 0, got_stride = 0;
    const uint8_t *rgb =
        WebPIDecGetRGB(idec.get(), &last_y, &width, &height, &got_stride);
    if (rgb && width == sw && height == sh) {
      for (; pushed < last_y; ++pushed)
        rs.push_row(rgb + stride * static_cast<size_t>(pushed));
      rows.release_below(stride * static_cast<size_t>(pushed));
    }
  }
  if (status != VP8_STATUS_OK || pushed < sh)
    throw Failure(kBadSource, status == VP8_STATUS_SUSPENDED
                                  ? "WebP: image data ends early"
                                  : "WebP: cannot decode the image data");
  out.image = rs.finish();
  return true;
}

std::vector<uint8_t> encode_webp(const Image &in, const Metadata &meta_in) {
  const Image img = grey_to_rgb(in);
  const Metadata meta = metadata_for(meta_in, img);
  WebPConfig config;
  WebPPicture pic;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&pic))
    throw Failure(kWriteFailed, "WebP encoder: version mismatch");
  config.quality = 90;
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
  WebPData image = {bytes.data(), bytes.size()};
  bool good = WebPMuxSetImage(mux, &image, 0) == WEBP_MUX_OK;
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
