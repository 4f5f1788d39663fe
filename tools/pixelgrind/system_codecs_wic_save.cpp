// Writing on Windows: every encoder the machine has (BMP, GIF, TIFF, JPEG
// XR at least). See system_codecs.h.
#include "system_codecs.h"

#include "codecs.h"
#include "effects.h"
#include "gif.h"
#include "wic.h"

#include <cstring>
#include <string>

namespace pg {

namespace {

// The encoder for a target extension: the one the system lists for it, or
// for the formats every Windows writes, the one it must have.
bool encoder_for(IWICImagingFactory *f, const std::string &extension,
                 GUID &container) {
  Com<IEnumUnknown> all;
  if (SUCCEEDED(f->CreateComponentEnumerator(
          WICEncoder, WICComponentEnumerateDefault, all.put()))) {
    for (;;) {
      Com<IUnknown> item;
      ULONG fetched = 0;
      if (all->Next(1, item.put(), &fetched) != S_OK || fetched == 0)
        break;
      Com<IWICBitmapEncoderInfo> info;
      UINT length = 0;
      if (FAILED(item->QueryInterface(IID_PPV_ARGS(info.put()))) ||
          FAILED(info->GetFileExtensions(0, nullptr, &length)) || length == 0)
        continue;
      std::wstring list(length, L'\0');
      if (FAILED(info->GetFileExtensions(length, &list[0], &length)))
        continue;
      // ".tiff,.tif": lower-cased, then compared entry by entry.
      std::string ascii;
      for (wchar_t c : list)
        if (c && c < 128)
          ascii +=
              static_cast<char>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c);
      ascii += ',';
      if (ascii.find(extension + ",") != std::string::npos &&
          SUCCEEDED(info->GetContainerFormat(&container)))
        return true;
    }
  }
  static const struct {
    const char *extension;
    const GUID *container;
  } kKnown[] = {
      {".bmp", &GUID_ContainerFormatBmp},   {".dib", &GUID_ContainerFormatBmp},
      {".gif", &GUID_ContainerFormatGif},   {".tif", &GUID_ContainerFormatTiff},
      {".tiff", &GUID_ContainerFormatTiff}, {".jxr", &GUID_ContainerFormatWmp},
      {".wdp", &GUID_ContainerFormatWmp},   {".hdp", &GUID_ContainerFormatWmp},
  };
  for (const auto &k : kKnown) {
    Com<IWICBitmapEncoder> probe;
    if (extension == k.extension &&
        SUCCEEDED(f->CreateEncoder(*k.container, nullptr, probe.put()))) {
      container = *k.container;
      return true;
    }
  }
  return false;
}

// Sets the quality of lossy encoders (JPEG XR, HEIF, AVIF, WebP) to the
// fast path's; encoders without the option ignore it.
void set_quality(IPropertyBag2 *options) {
  if (!options)
    return;
  PROPBAG2 name{};
  name.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_R4;
  value.fltVal = 0.9f;
  options->Write(1, &name, &value);
}

// The palette entry that stands for transparent pixels, or -1.
int clear_entry(IWICPalette *palette) {
  UINT count = 0;
  WICColor colours[256];
  if (FAILED(palette->GetColors(256, colours, &count)))
    return -1;
  for (UINT i = 0; i < count && i < 256; ++i)
    if ((colours[i] >> 24) == 0)
      return static_cast<int>(i);
  return -1;
}

} // namespace

bool system_can_save(const std::string &extension, std::string &why) {
  IWICImagingFactory *f = factory();
  GUID container;
  if (!f || !encoder_for(f, extension, container)) {
    why = cannot_write(extension);
    return false;
  }
  return true;
}

bool system_keeps_animation(const std::string &extension) {
  return extension == ".gif";
}

std::vector<uint8_t> system_encode(const Image &img_in, const Metadata &meta_in,
                                   const std::string &extension,
                                   const Animation &anim) {
  IWICImagingFactory *f = factory();
  GUID container;
  if (!f || !encoder_for(f, extension, container))
    throw Failure(kBadOutputType, cannot_write(extension));
  if (anim.frames > 1 && same(container, GUID_ContainerFormatGif))
    return encode_gif_animation(f, container, img_in, anim);
  // Grey with alpha has no format of its own here.
  Image img = img_in.channels == 2 ? grey_to_rgb(Image(img_in)) : Image(img_in);
  const Metadata meta = metadata_for(meta_in, img);
  return encode_still(f, container, std::move(img), meta, extension);
}

std::vector<uint8_t> encode_still(IWICImagingFactory *f, const GUID &container,
                                  Image img, Metadata meta,
                                  const std::string &extension) {
  Com<IStream> stream;
  write_check(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), extension);
  Com<IWICBitmapEncoder> encoder;
  write_check(f->CreateEncoder(container, nullptr, encoder.put()), extension);
  write_check(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache),
              extension);
  Com<IWICBitmapFrameEncode> frame;
  Com<IPropertyBag2> options;
  write_check(encoder->CreateNewFrame(frame.put(), options.put()), extension);
  set_quality(options.get());
  write_check(frame->Initialize(options.get()), extension);
  write_check(frame->SetSize(static_cast<UINT>(img.width),
                             static_cast<UINT>(img.height)),
              extension);

  // The profile where the format holds one; otherwise the pixels are
  // turned to sRGB, so that the colours stay what they were.
  bool profile_kept = false;
  if (!meta.icc.empty()) {
    Com<IWICColorContext> context;
    IWICColorContext *one = nullptr;
    if (SUCCEEDED(f->CreateColorContext(context.put())) &&
        SUCCEEDED(context->InitializeFromMemory(
            meta.icc.data(), static_cast<UINT>(meta.icc.size())))) {
      one = context.get();
      profile_kept = SUCCEEDED(frame->SetColorContexts(1, &one));
    }
    if (!profile_kept)
      img = icc_to_srgb(std::move(img), meta);
  }

  const WICPixelFormatGUID ours =
      img.channels == 1   ? GUID_WICPixelFormat8bppGray
      : img.channels == 4 ? GUID_WICPixelFormat32bppRGBA
                          : GUID_WICPixelFormat24bppRGB;
  WICPixelFormatGUID wanted = ours;
  write_check(frame->SetPixelFormat(&wanted), extension);

  const UINT stride = static_cast<UINT>(img.width) * img.channels;
  Com<IWICBitmap> bitmap;
  write_check(f->CreateBitmapFromMemory(
                  static_cast<UINT>(img.width), static_cast<UINT>(img.height),
                  ours, stride, static_cast<UINT>(img.pixels.size()),
                  const_cast<BYTE *>(img.pixels.data()), bitmap.put()),
              extension);
  int transparent_index = -1;
  if (same(wanted, ours)) {
    write_check(frame->WriteSource(bitmap.get(), nullptr), extension);
  } else {
    // The encoder takes another layout: converted, through a palette made
    // from the image itself for an indexed one (GIF).
    Com<IWICPalette> palette;
    const bool with_palette = indexed(wanted);
    if (with_palette) {
      write_check(f->CreatePalette(palette.put()), extension);
      write_check(
          palette->InitializeFromBitmap(bitmap.get(), 256, img.channels == 4),
          extension);
      write_check(frame->SetPalette(palette.get()), extension);
      if (img.channels == 4)
        transparent_index = clear_entry(palette.get());
    }
    Com<IWICFormatConverter> converter;
    write_check(f->CreateFormatConverter(converter.put()), extension);
    write_check(
        converter->Initialize(bitmap.get(), wanted,
                              with_palette ? WICBitmapDitherTypeErrorDiffusion
                                           : WICBitmapDitherTypeNone,
                              palette.get(), 0.0, WICBitmapPaletteTypeCustom),
        extension);
    write_check(frame->WriteSource(converter.get(), nullptr), extension);
  }
  write_check(frame->Commit(), extension);
  write_check(encoder->Commit(), extension);

  STATSTG stat{};
  write_check(stream->Stat(&stat, STATFLAG_NONAME), extension);
  HGLOBAL memory = nullptr;
  write_check(GetHGlobalFromStream(stream.get(), &memory), extension);
  const size_t size = static_cast<size_t>(stat.cbSize.QuadPart);
  const auto *bytes = static_cast<const uint8_t *>(GlobalLock(memory));
  if (!bytes)
    throw Failure(kWriteFailed, "not enough memory to write the image");
  std::vector<uint8_t> result(bytes, bytes + size);
  GlobalUnlock(memory);
  // A GIF tells its transparent colour in the graphic control extension
  // before the image, which the system's encoder writes only when told
  // through metadata some encoders lack.
  if (transparent_index >= 0 && same(container, GUID_ContainerFormatGif))
    gif_mark_transparent(result, static_cast<uint8_t>(transparent_index));
  return result;
}

} // namespace pg
