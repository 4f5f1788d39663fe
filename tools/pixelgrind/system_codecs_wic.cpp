// Reading on Windows, through the system's own codecs (the Windows Imaging
// Component): every Windows reads BMP, GIF, TIFF, ICO and JPEG XR; HEIF,
// AVIF, WebP and camera RAW come with the extensions a machine has, and
// whatever else is installed is read too. Animated GIF has a file of its
// own (system_codecs_wic_gif.cpp). See system_codecs.h.
#include "system_codecs.h"

#include "codecs.h"
#include "effects.h"
#include "gif.h"
#include "resample.h"
#include "wic.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace pg {

namespace {

// Whether the decoded pixels are grey or colour, with alpha or without,
// judged from the stored format or its palette; the channels the
// resampler gets: 1 grey, 3 RGB, 4 RGBA (grey with alpha becomes RGBA).
int channels_of(IWICImagingFactory *f, IWICBitmapFrameDecode *frame,
                const WICPixelFormatGUID &source) {
  bool grey = is_one_of(
      source,
      {&GUID_WICPixelFormatBlackWhite, &GUID_WICPixelFormat2bppGray,
       &GUID_WICPixelFormat4bppGray, &GUID_WICPixelFormat8bppGray,
       &GUID_WICPixelFormat16bppGray, &GUID_WICPixelFormat16bppGrayFixedPoint,
       &GUID_WICPixelFormat16bppGrayHalf, &GUID_WICPixelFormat32bppGrayFloat,
       &GUID_WICPixelFormat32bppGrayFixedPoint});
  bool alpha = false;
  if (indexed(source)) {
    Com<IWICPalette> palette;
    if (SUCCEEDED(f->CreatePalette(palette.put())) &&
        SUCCEEDED(frame->CopyPalette(palette.get()))) {
      BOOL has = FALSE, gray = FALSE;
      if (SUCCEEDED(palette->HasAlpha(&has)))
        alpha = has != FALSE;
      if (SUCCEEDED(palette->IsGrayscale(&gray)))
        grey = gray != FALSE;
    }
  } else {
    Com<IWICComponentInfo> info;
    Com<IWICPixelFormatInfo2> pixel;
    BOOL transparent = FALSE;
    if (SUCCEEDED(f->CreateComponentInfo(source, info.put())) &&
        SUCCEEDED(info->QueryInterface(IID_PPV_ARGS(pixel.put()))) &&
        SUCCEEDED(pixel->SupportsTransparency(&transparent)))
      alpha = transparent != FALSE;
    else
      alpha = is_one_of(
          source,
          {&GUID_WICPixelFormat32bppBGRA, &GUID_WICPixelFormat32bppRGBA,
           &GUID_WICPixelFormat32bppPBGRA, &GUID_WICPixelFormat32bppPRGBA,
           &GUID_WICPixelFormat64bppRGBA, &GUID_WICPixelFormat64bppBGRA,
           &GUID_WICPixelFormat64bppPRGBA, &GUID_WICPixelFormat64bppPBGRA});
  }
  return alpha ? 4 : grey ? 1 : 3;
}

// Rows of 8-bit BGRA, the format every decoder converts to, into the
// resampler's layout.
void from_bgra(const uint8_t *in, size_t pixels, int channels, uint8_t *out) {
  for (size_t i = 0; i < pixels; ++i, in += 4) {
    switch (channels) {
    case 1:
      *out++ = in[1];
      break;
    case 3:
      *out++ = in[2];
      *out++ = in[1];
      *out++ = in[0];
      break;
    default:
      *out++ = in[2];
      *out++ = in[1];
      *out++ = in[0];
      *out++ = in[3];
      break;
    }
  }
}

// EXIF orientation 1..8 from the frame's metadata, by the name every
// container understands and by the tag's place in TIFF-like and JPEG-like
// files; 1 when none is found.
int orientation_of(IWICBitmapFrameDecode *frame) {
  Com<IWICMetadataQueryReader> query;
  if (FAILED(frame->GetMetadataQueryReader(query.put())))
    return 1;
  static const wchar_t *const kNames[] = {L"System.Photo.Orientation",
                                          L"/ifd/{ushort=274}",
                                          L"/app1/ifd/{ushort=274}"};
  for (const wchar_t *name : kNames) {
    PROPVARIANT value;
    PropVariantInit(&value);
    int o = 0;
    if (SUCCEEDED(query->GetMetadataByName(name, &value))) {
      if (value.vt == VT_UI2)
        o = value.uiVal;
      else if (value.vt == VT_UI4)
        o = static_cast<int>(value.ulVal);
      else if (value.vt == VT_I2)
        o = value.iVal;
    }
    PropVariantClear(&value);
    if (o >= 1 && o <= 8)
      return o;
  }
  return 1;
}

// The frame's embedded ICC profile, if it has one.
std::vector<uint8_t> icc_of(IWICImagingFactory *f,
                            IWICBitmapFrameDecode *frame) {
  UINT count = 0;
  if (FAILED(frame->GetColorContexts(0, nullptr, &count)) || count == 0)
    return {};
  count = std::min<UINT>(count, 8);
  Com<IWICColorContext> made[8];
  IWICColorContext *contexts[8] = {};
  for (UINT i = 0; i < count; ++i) {
    if (FAILED(f->CreateColorContext(made[i].put())))
      return {};
    contexts[i] = made[i].get();
  }
  UINT got = 0;
  if (FAILED(frame->GetColorContexts(count, contexts, &got)))
    return {};
  for (UINT i = 0; i < got && i < count; ++i) {
    WICColorContextType type;
    UINT size = 0;
    if (FAILED(contexts[i]->GetType(&type)) || type != WICColorContextProfile ||
        FAILED(contexts[i]->GetProfileBytes(0, nullptr, &size)) || size == 0)
      continue;
    std::vector<uint8_t> icc(size);
    if (SUCCEEDED(contexts[i]->GetProfileBytes(size, icc.data(), &size)))
      return icc;
  }
  return {};
}

// The frame to read: the first, except in an icon, where it is the
// largest of the sizes it holds.
void pick_frame(IWICBitmapDecoder *decoder, const std::string &path,
                Com<IWICBitmapFrameDecode> &frame) {
  UINT count = 0;
  read_check(decoder->GetFrameCount(&count), path);
  if (count == 0)
    throw Failure(kBadSource, "the file holds no image");
  GUID container{};
  UINT best = 0;
  if (count > 1 && SUCCEEDED(decoder->GetContainerFormat(&container)) &&
      same(container, GUID_ContainerFormatIco)) {
    uint64_t most = 0;
    for (UINT i = 0; i < count; ++i) {
      Com<IWICBitmapFrameDecode> f;
      UINT w = 0, h = 0;
      if (SUCCEEDED(decoder->GetFrame(i, f.put())) &&
          SUCCEEDED(f->GetSize(&w, &h)) && uint64_t(w) * h > most) {
        most = uint64_t(w) * h;
        best = i;
      }
    }
  }
  read_check(decoder->GetFrame(best, frame.put()), path);
}

} // namespace

void system_decode(SourceFile &source, const Planner &plan, Decoded &out,
                   bool all_frames, const Limits &limits) {
  const std::string &path = source.path();
  IWICImagingFactory *f = factory();
  if (!f)
    throw Failure(kBadSource, cannot_read(path));
  // The bytes already read, not the path again: the source is read once.
  Com<IWICStream> stream;
  read_check(f->CreateStream(stream.put()), path);
  if (source.size() > 0xFFFFFFFFu)
    throw Failure(kBadSource, "the file is too large to read");
  // Read whole for WIC: within the run's memory budget.
  const uint64_t budget = limits.memory_bytes;
  if (source.size() > budget)
    throw Failure(kBadArguments,
                  "a file of " +
                      std::to_string((source.size() + (1u << 20) - 1) >> 20) +
                      " MB is read whole, over the memory limit of " +
                      std::to_string(budget >> 20) + " MB");
  read_check(stream->InitializeFromMemory(const_cast<BYTE *>(source.data()),
                                          static_cast<DWORD>(source.size())),
             path);
  Com<IWICBitmapDecoder> decoder;
  read_check(f->CreateDecoderFromStream(stream.get(), nullptr,
                                        WICDecodeMetadataCacheOnDemand,
                                        decoder.put()),
             path);
  // The system's GIF reader takes a cut file for a shorter one.
  GUID container{};
  const bool gif = SUCCEEDED(decoder->GetContainerFormat(&container)) &&
                   same(container, GUID_ContainerFormatGif);
  if (gif && !gif_is_whole(source.data(), source.size()))
    throw Failure(kBadSource, "the image is damaged or incomplete");
  if (gif && all_frames &&
      decode_gif_frames(f, decoder.get(), path, plan, out, limits))
    return;
  Com<IWICBitmapFrameDecode> frame;
  pick_frame(decoder.get(), path, frame);

  UINT uw = 0, uh = 0;
  read_check(frame->GetSize(&uw, &uh), path);
  if (uw > 0x7FFFFFFF || uh > 0x7FFFFFFF)
    throw Failure(kBadSource, "image of " + std::to_string(uw) + "x" +
                                  std::to_string(uh) +
                                  " pixels exceeds the limit of " +
                                  std::to_string(limits.max_pixels / 1000000) +
                                  " megapixels");
  const int w = static_cast<int>(uw), h = static_cast<int>(uh);
  check_size(w, h, limits.max_pixels);

  Header hd;
  hd.width = w;
  hd.height = h;
  hd.orientation = orientation_of(frame.get());
  out.orientation = hd.orientation;
  out.meta.icc = icc_of(f, frame.get());
  const Plan p = checked_plan(plan, hd);

  WICPixelFormatGUID stored{};
  read_check(frame->GetPixelFormat(&stored), path);
  const int ch = channels_of(f, frame.get(), stored);
  Com<IWICFormatConverter> converter;
  as_bgra(f, frame.get(), converter, path);

  // Rows a strip at a time, each strip two megabytes at most.
  const size_t bgra_stride = static_cast<size_t>(w) * 4;
  const size_t stride = static_cast<size_t>(w) * ch;
  const int strip = static_cast<int>(
      std::max<size_t>(1, std::min<size_t>(64, (2u << 20) / bgra_stride)));
  std::vector<uint8_t> bgra(bgra_stride * static_cast<size_t>(strip));
  Resampler rs(w, h, ch, p.width, p.height);
  rs.set_row_sink(out.on_row);
  for (int y = 0; y < h;) {
    int rows = std::min(strip, h - y);
    uint8_t *space = rs.row_space(rows);
    const WICRect rect{0, y, w, rows};
    read_check(converter->CopyPixels(&rect, static_cast<UINT>(bgra_stride),
                                     static_cast<UINT>(bgra_stride * rows),
                                     bgra.data()),
               path);
    for (int i = 0; i < rows; ++i)
      from_bgra(bgra.data() + bgra_stride * i, static_cast<size_t>(w), ch,
                space + stride * i);
    rs.push_written(rows);
    y += rows;
  }
  out.image = rs.finish();
}

} // namespace pg
