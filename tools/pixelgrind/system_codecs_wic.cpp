// The general path on Windows: the system's own codecs (the Windows Imaging
// Component). Every Windows reads BMP, GIF, TIFF, ICO and JPEG XR; HEIF,
// AVIF, WebP and camera RAW come with the extensions a machine has, and
// whatever else is installed is read too. Writing takes every encoder the
// machine has (BMP, GIF, TIFF, JPEG XR at least).
//
// Messages say what happened in the user's words: the codecs' own error
// codes mean nothing to someone resizing photographs.
#include "system_codecs.h"

#include "codecs.h"
#include "effects.h"
#include "gif.h"
#include "resample.h"

#include <windows.h>

#include <objbase.h>
#include <propidl.h>
#include <wincodec.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace pg {

namespace {

// Owns one reference to a COM object.
template <typename T> class Com {
public:
  Com() = default;
  ~Com() { reset(); }
  Com(const Com &) = delete;
  Com &operator=(const Com &) = delete;
  T *operator->() const { return p_; }
  T *get() const { return p_; }
  T **put() {
    reset();
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (p_)
      p_->Release();
    p_ = nullptr;
  }

private:
  T *p_ = nullptr;
};

std::string hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

// The factory every call goes through, made once; the process ends soon
// after. nullptr when the system has none (a stripped-down Windows).
IWICImagingFactory *factory() {
  static IWICImagingFactory *f = [] {
    IWICImagingFactory *made = nullptr;
    // The tool's one thread that uses the codecs; the resampler's helper
    // thread never touches them.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(com) && com != RPC_E_CHANGED_MODE)
      return made;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr,
                                CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&made))))
      made = nullptr;
    return made;
  }();
  return f;
}

std::string base_name_of(const std::string &path) {
  return path.substr(file_name_start(path));
}

std::string cannot_read(const std::string &path) {
  return "'" + base_name_of(path) +
         "' is in a format this computer cannot read";
}

std::string cannot_write(const std::string &extension) {
  return "this computer cannot write " + extension + " files";
}

// Why a file could not be read, from the decoder's answer.
std::string read_failure(HRESULT hr, const std::string &path) {
  switch (hr) {
  case WINCODEC_ERR_COMPONENTNOTFOUND:
  case WINCODEC_ERR_UNKNOWNIMAGEFORMAT:
    return cannot_read(path);
  case E_OUTOFMEMORY:
    return "not enough memory to read the image";
  case WINCODEC_ERR_BADHEADER:
  case WINCODEC_ERR_BADIMAGE:
  case WINCODEC_ERR_BADSTREAMDATA:
  case WINCODEC_ERR_STREAMREAD:
  case WINCODEC_ERR_STREAMNOTAVAILABLE:
  case WINCODEC_ERR_FRAMEMISSING:
  case WINCODEC_ERR_BADMETADATAHEADER:
  case WINCODEC_ERR_UNEXPECTEDSIZE:
  case WINCODEC_ERR_VALUEOUTOFRANGE:
  case HRESULT_FROM_WIN32(ERROR_HANDLE_EOF):
  case E_FAIL:
  case E_INVALIDARG:
    return "the image is damaged or incomplete";
  default:
    return "the image could not be read (error " + hex(hr) + ")";
  }
}

void read_check(HRESULT hr, const std::string &path) {
  if (FAILED(hr))
    throw Failure(kBadSource, read_failure(hr, path));
}

void write_check(HRESULT hr, const std::string &extension) {
  if (FAILED(hr))
    throw Failure(kWriteFailed,
                  hr == E_OUTOFMEMORY
                      ? std::string("not enough memory to write the image")
                      : "the image could not be written as a " + extension +
                            " file (error " + hex(hr) + ")");
}

bool same(const GUID &a, const GUID &b) { return IsEqualGUID(a, b) != 0; }

bool is_one_of(const GUID &g, std::initializer_list<const GUID *> list) {
  for (const GUID *x : list)
    if (same(g, *x))
      return true;
  return false;
}

bool indexed(const GUID &g) {
  return is_one_of(
      g, {&GUID_WICPixelFormat1bppIndexed, &GUID_WICPixelFormat2bppIndexed,
          &GUID_WICPixelFormat4bppIndexed, &GUID_WICPixelFormat8bppIndexed});
}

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

void system_decode(SourceFile &source, const Planner &plan, Decoded &out, bool,
                   const Limits &limits) {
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
  // Through 8-bit BGRA, which every decoder's pixels convert to (on
  // Windows and wine alike), whatever their depth, palette or order.
  Com<IWICFormatConverter> converter;
  read_check(f->CreateFormatConverter(converter.put()), path);
  read_check(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA,
                                   WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom),
             path);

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

std::vector<uint8_t> system_encode(const Image &img_in, const Metadata &meta_in,
                                   const std::string &extension,
                                   const Animation &) {
  IWICImagingFactory *f = factory();
  GUID container;
  if (!f || !encoder_for(f, extension, container))
    throw Failure(kBadOutputType, cannot_write(extension));
  // Grey with alpha has no format of its own here.
  Image img = img_in.channels == 2 ? grey_to_rgb(Image(img_in)) : Image(img_in);
  Metadata meta = metadata_for(meta_in, img);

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
