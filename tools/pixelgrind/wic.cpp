/*
 * Turns WIC and COM result codes into the failures the program reports, and holds the shared
 * factory, the conversion to BGRA and the pixel-format tests. Results of reading go through
 * read_check and results of writing through write_check; both return quietly on success and throw
 * Failure otherwise. The factory is the one piece of shared state, and callers must test it for
 * null before use.
 */
#include "wic.h"

#include "files.h"

#include <cstdio>

namespace pg {

namespace {

// HRESULT is signed, so the cast keeps the bit pattern: E_FAIL gives "0x80004005", ten characters
// that fit the buffer with their terminator.
std::string hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

std::string base_name_of(const std::string &path) {
  return path.substr(file_name_start(path));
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
    // Codes not sorted above keep their number, the only clue left to the cause.
    return "the image could not be read (error " + hex(hr) + ")";
  }
}

} // namespace

IWICImagingFactory *factory() {
  // The lambda runs on the first call only, so a null result is kept too and creation is not tried
  // again.
  static IWICImagingFactory *f = [] {
    IWICImagingFactory *made = nullptr;
    // The tool's one thread that uses the codecs; the resampler's helper
    // thread never touches them.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // RPC_E_CHANGED_MODE means the thread already has COM in another apartment mode, which still
    // lets the factory be created.
    if (FAILED(com) && com != RPC_E_CHANGED_MODE)
      return made;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr,
                                CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&made))))
      made = nullptr;
    return made;
  }();
  return f;
}

std::string cannot_read(const std::string &path) {
  return "'" + base_name_of(path) +
         "' is in a format this computer cannot read";
}

std::string cannot_write(const std::string &extension) {
  return "this computer cannot write " + extension + " files";
}

void read_check(HRESULT hr, const std::string &path) {
  if (FAILED(hr))
    throw Failure(kBadSource, read_failure(hr, path));
}

void as_bgra(IWICImagingFactory *f, IWICBitmapFrameDecode *frame,
             Com<IWICFormatConverter> &converter, const std::string &path) {
  read_check(f->CreateFormatConverter(converter.put()), path);
  // This only ties the converter to the frame; pixels are converted when copied out, so that later
  // call can fail too and needs its own check.
  read_check(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA,
                                   WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom),
             path);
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

// Compares the GUIDs by value, not by address; an empty list gives false.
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

} // namespace pg
