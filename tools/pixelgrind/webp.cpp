// WebP through libwebp: the reader of still images and the writer, with
// the metadata chunks through libwebpmux/libwebpdemux.
#include "codecs.h"

#include "effects.h"
#include "exif.h"
#include "resample.h"

#include <memory>
#include <string>

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace pg {

namespace {

struct DemuxDeleter {
  void operator()(WebPDemuxer *d) const { WebPDemuxDelete(d); }
};

} // namespace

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
