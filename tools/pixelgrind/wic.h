// The Windows Imaging Component's plumbing, for the general path on
// Windows: system_codecs_wic.cpp (stills) and system_codecs_wic_gif.cpp
// (animated GIF).
//
// Messages say what happened in the user's words: the codecs' own error
// codes mean nothing to someone resizing photographs.
#pragma once

#include "image.h"

#include <windows.h>

#include <objbase.h>
#include <propidl.h>
#include <wincodec.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace pg {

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

// The factory every call goes through, made once; the process ends soon
// after. nullptr when the system has none (a stripped-down Windows).
IWICImagingFactory *factory();

std::string cannot_read(const std::string &path);
std::string cannot_write(const std::string &extension);

// Throw Failure(kBadSource) or Failure(kWriteFailed) with the reason in the
// user's words when hr is a failure.
void read_check(HRESULT hr, const std::string &path);
void write_check(HRESULT hr, const std::string &extension);

// A frame's pixels through 8-bit BGRA, which every decoder's pixels
// convert to (on Windows and wine alike), whatever their depth, palette or
// order. Throws as read_check does.
void as_bgra(IWICImagingFactory *f, IWICBitmapFrameDecode *frame,
             Com<IWICFormatConverter> &converter, const std::string &path);

bool same(const GUID &a, const GUID &b);
bool is_one_of(const GUID &g, std::initializer_list<const GUID *> list);
// Whether pixels of this format are palette indices.
bool indexed(const GUID &g);

// Encodes one image (1, 3 or 4 channels) with the encoder of `container`.
std::vector<uint8_t> encode_still(IWICImagingFactory *f, const GUID &container,
                                  Image img, Metadata meta,
                                  const std::string &extension);

// An animated GIF's frames, each drawn on the canvas as the ones before it
// left it, resized and stacked top to bottom in out.image, with their
// delays and loop count; false, with nothing read, for a file of one
// frame. Throws as system_decode does.
bool decode_gif_frames(IWICImagingFactory *f, IWICBitmapDecoder *decoder,
                       const std::string &path, const Planner &plan,
                       Decoded &out, const Limits &limits);

// The frames of `img` as an animated GIF, each encoded alone by the
// system's encoder and put together with their delays and loop count.
std::vector<uint8_t> encode_gif_animation(IWICImagingFactory *f,
                                          const GUID &container,
                                          const Image &img,
                                          const Animation &anim);

} // namespace pg
