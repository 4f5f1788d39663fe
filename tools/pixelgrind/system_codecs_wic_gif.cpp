// Animated GIF on Windows. The system's GIF reader gives each frame as it
// is stored: a rectangle of the canvas, to be drawn over what the frames
// before it left, and its metadata says where, for how long and what
// becomes of it once shown; the frames are drawn here. Its encoder writes
// one frame well; an animation is made of frames encoded alone and put
// together (gif.h), as the Linux build makes it.
#include "codecs.h"
#include "effects.h"
#include "gif.h"
#include "resample.h"
#include "wic.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace pg {

namespace {

// A number from metadata (`name` as the system's query language spells
// it), or `fallback`.
unsigned metadata_number(IWICMetadataQueryReader *query, const wchar_t *name,
                         unsigned fallback) {
  if (!query)
    return fallback;
  PROPVARIANT value;
  PropVariantInit(&value);
  unsigned n = fallback;
  if (SUCCEEDED(query->GetMetadataByName(name, &value))) {
    switch (value.vt) {
    case VT_UI1:
      n = value.bVal;
      break;
    case VT_UI2:
      n = value.uiVal;
      break;
    case VT_UI4:
      n = value.ulVal;
      break;
    case VT_BOOL:
      n = value.boolVal ? 1 : 0;
      break;
    default:
      break;
    }
  }
  PropVariantClear(&value);
  return n;
}

// The bytes of a metadata item, empty when it has none.
std::vector<uint8_t> metadata_bytes(IWICMetadataQueryReader *query,
                                    const wchar_t *name) {
  std::vector<uint8_t> bytes;
  if (!query)
    return bytes;
  PROPVARIANT value;
  PropVariantInit(&value);
  if (SUCCEEDED(query->GetMetadataByName(name, &value)) &&
      value.vt == (VT_VECTOR | VT_UI1) && value.caub.pElems)
    bytes.assign(value.caub.pElems, value.caub.pElems + value.caub.cElems);
  PropVariantClear(&value);
  return bytes;
}

// The loop count as the Linux build has it: how often the animation is
// shown, 0 for ever; once when the file has no NETSCAPE2.0 extension, whose
// own count says how often it is shown again.
int loop_of(IWICMetadataQueryReader *query) {
  const std::vector<uint8_t> app =
      metadata_bytes(query, L"/appext/Application");
  const std::vector<uint8_t> data = metadata_bytes(query, L"/appext/Data");
  if (app.size() != 11 || std::memcmp(app.data(), "NETSCAPE2.0", 11) != 0)
    return 1;
  // The sub-block: its size (3), 1, the count low byte first.
  size_t at = data.size() >= 4 && data[0] == 3 ? 1 : 0;
  if (data.size() < at + 3 || data[at] != 1)
    return 1;
  const int again = data[at + 1] | data[at + 2] << 8;
  return again == 0 ? 0 : again + 1;
}

// One frame as the system stores it: its rectangle of the canvas in 8-bit
// BGRA, where it goes, for how long, and what then becomes of its
// rectangle (GIF's disposal: 2 cleared, 3 back to what was there).
struct Piece {
  int left = 0, top = 0, width = 0, height = 0;
  int delay_ms = 100;
  unsigned disposal = 0;
  std::vector<uint8_t> bgra;
};

Piece read_piece(IWICImagingFactory *f, IWICBitmapDecoder *decoder, UINT i,
                 const std::string &path) {
  Com<IWICBitmapFrameDecode> frame;
  read_check(decoder->GetFrame(i, frame.put()), path);
  Com<IWICMetadataQueryReader> query;
  if (FAILED(frame->GetMetadataQueryReader(query.put())))
    query.reset();
  Piece p;
  UINT w = 0, h = 0;
  read_check(frame->GetSize(&w, &h), path);
  if (w > 65535 || h > 65535)
    throw Failure(kBadSource, "the image is damaged or incomplete");
  p.width = static_cast<int>(w);
  p.height = static_cast<int>(h);
  p.left = static_cast<int>(metadata_number(query.get(), L"/imgdesc/Left", 0));
  p.top = static_cast<int>(metadata_number(query.get(), L"/imgdesc/Top", 0));
  p.delay_ms =
      static_cast<int>(metadata_number(query.get(), L"/grctlext/Delay", 10)) *
      10;
  p.disposal = metadata_number(query.get(), L"/grctlext/Disposal", 0);
  Com<IWICFormatConverter> converter;
  as_bgra(f, frame.get(), converter, path);
  const UINT stride = w * 4;
  p.bgra.resize(static_cast<size_t>(stride) * h);
  if (!p.bgra.empty())
    read_check(converter->CopyPixels(nullptr, stride,
                                     static_cast<UINT>(p.bgra.size()),
                                     p.bgra.data()),
               path);
  return p;
}

// Draws a piece's opaque pixels on the canvas (RGBA), within its bounds.
void draw(const Piece &p, std::vector<uint8_t> &canvas, int cw, int ch) {
  for (int y = std::max(0, p.top); y < std::min(ch, p.top + p.height); ++y)
    for (int x = std::max(0, p.left); x < std::min(cw, p.left + p.width); ++x) {
      const uint8_t *in =
          p.bgra.data() +
          (static_cast<size_t>(y - p.top) * p.width + (x - p.left)) * 4;
      if (in[3] == 0)
        continue;
      uint8_t *out = canvas.data() + (static_cast<size_t>(y) * cw + x) * 4;
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = in[3];
    }
}

void clear(const Piece &p, std::vector<uint8_t> &canvas, int cw, int ch) {
  for (int y = std::max(0, p.top); y < std::min(ch, p.top + p.height); ++y) {
    const int x0 = std::max(0, p.left), x1 = std::min(cw, p.left + p.width);
    if (x1 > x0)
      std::memset(canvas.data() + (static_cast<size_t>(y) * cw + x0) * 4, 0,
                  static_cast<size_t>(x1 - x0) * 4);
  }
}

} // namespace

bool decode_gif_frames(IWICImagingFactory *f, IWICBitmapDecoder *decoder,
                       const std::string &path, const Planner &plan,
                       Decoded &out, const Limits &limits) {
  UINT count = 0;
  read_check(decoder->GetFrameCount(&count), path);
  if (count <= 1)
    return false;
  Com<IWICMetadataQueryReader> query;
  if (FAILED(decoder->GetMetadataQueryReader(query.put())))
    query.reset();
  int cw =
      static_cast<int>(metadata_number(query.get(), L"/logscrdesc/Width", 0));
  int ch =
      static_cast<int>(metadata_number(query.get(), L"/logscrdesc/Height", 0));
  if (cw <= 0 || ch <= 0) {
    // No screen size: the first frame's.
    Com<IWICBitmapFrameDecode> first;
    UINT w = 0, h = 0;
    read_check(decoder->GetFrame(0, first.put()), path);
    read_check(first->GetSize(&w, &h), path);
    cw = static_cast<int>(std::min<UINT>(w, 65535));
    ch = static_cast<int>(std::min<UINT>(h, 65535));
  }
  check_size(cw, ch, limits.max_pixels);
  const uint64_t area = static_cast<uint64_t>(cw) * static_cast<uint64_t>(ch);
  if (area * count > limits.max_pixels)
    throw Failure(kBadSource, "image of " + std::to_string(cw) + "x" +
                                  std::to_string(ch) + " pixels in " +
                                  std::to_string(count) +
                                  " frames exceeds the limit of " +
                                  std::to_string(limits.max_pixels / 1000000) +
                                  " megapixels");
  Header hd;
  hd.width = cw;
  hd.height = ch;
  // The canvas, the one a frame may go back to, and a frame as stored.
  hd.decoder_bytes = area * 4 * 3;
  const Plan p = checked_plan(plan, hd);
  const uint64_t kept = static_cast<uint64_t>(p.width) * p.height * 4 * count;
  if (hd.decoder_bytes + kept > limits.memory_bytes)
    throw Failure(kBadArguments,
                  std::to_string(count) + " frames of " + std::to_string(cw) +
                      "x" + std::to_string(ch) + " pixels would take " +
                      std::to_string((hd.decoder_bytes + kept) >> 20) +
                      " MB, over the memory limit of " +
                      std::to_string(limits.memory_bytes >> 20) + " MB");
  if (static_cast<uint64_t>(p.width) * p.height * count > limits.max_pixels)
    throw Failure(
        kBadArguments,
        std::to_string(count) + " frames of " + std::to_string(p.width) + "x" +
            std::to_string(p.height) + " pixels exceed the limit of " +
            std::to_string(limits.max_pixels / 1000000) + " megapixels");

  Image result;
  result.width = p.width;
  result.height = p.height * static_cast<int>(count);
  result.channels = 4;
  result.pixels.resize(static_cast<size_t>(p.width) * result.height * 4);
  std::vector<uint8_t> canvas(static_cast<size_t>(area) * 4, 0), before;
  Animation anim;
  anim.frames = static_cast<int>(count);
  anim.loop = loop_of(query.get());
  const size_t stride = static_cast<size_t>(cw) * 4;
  for (UINT i = 0; i < count; ++i) {
    const Piece piece = read_piece(f, decoder, i, path);
    anim.delays.push_back(piece.delay_ms);
    if (piece.disposal == 3)
      before = canvas;
    draw(piece, canvas, cw, ch);
    Resampler rs(cw, ch, 4, p.width, p.height);
    for (int y = 0; y < ch; ++y)
      rs.push_row(canvas.data() + stride * y);
    const Image frame = rs.finish();
    std::memcpy(result.row(static_cast<int>(i) * p.height), frame.pixels.data(),
                frame.pixels.size());
    if (piece.disposal == 2)
      clear(piece, canvas, cw, ch);
    else if (piece.disposal == 3)
      canvas.swap(before);
  }
  out.image = std::move(result);
  out.animation = std::move(anim);
  out.orientation = 1;
  return true;
}

std::vector<uint8_t> encode_gif_animation(IWICImagingFactory *f,
                                          const GUID &container,
                                          const Image &img,
                                          const Animation &anim) {
  // Grey with alpha has no format of its own here.
  const Image all = img.channels == 2 ? grey_to_rgb(Image(img)) : img;
  const int fh = all.height / anim.frames;
  const size_t frame_bytes = static_cast<size_t>(all.width) * fh * all.channels;
  std::vector<GifFrame> frames;
  for (int i = 0; i < anim.frames; ++i) {
    Image one;
    one.width = all.width;
    one.height = fh;
    one.channels = all.channels;
    one.pixels.assign(all.pixels.begin() + frame_bytes * i,
                      all.pixels.begin() + frame_bytes * (i + 1));
    frames.push_back(gif_frame(
        encode_still(f, container, std::move(one), Metadata(), ".gif")));
  }
  frames[0].loop = gif_loop_block(anim.loop);
  return gif_join(frames, all.width, fh, anim);
}

} // namespace pg
