// libvips' images as the resampler takes them: 8-bit grey or RGB, with or
// without alpha, for the libvips path (system_codecs_vips.cpp).
#pragma once

#include "exif.h"
#include "image.h"
#include "vips_binding.h"

#include <lcms2.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace pg {

// CMYK to sRGB with lcms2 through the source's CMYK profile and in the
// profile's own rendering intent: the conversion the JPEG reader makes, so
// that the same pixels and profile give the same colours from any format.
class CmykToSrgb {
public:
  CmykToSrgb(const std::vector<uint8_t> &icc, bool alpha) {
    in_ = cmsOpenProfileFromMem(icc.data(),
                                static_cast<cmsUInt32Number>(icc.size()));
    out_ = cmsCreate_sRGBProfile();
    if (in_ && out_)
      t_ = cmsCreateTransform(in_, alpha ? TYPE_CMYKA_8 : TYPE_CMYK_8, out_,
                              alpha ? TYPE_RGBA_8 : TYPE_RGB_8,
                              icc_rendering_intent(icc),
                              alpha ? cmsFLAGS_COPY_ALPHA : 0);
  }
  ~CmykToSrgb() {
    if (t_)
      cmsDeleteTransform(t_);
    if (in_)
      cmsCloseProfile(in_);
    if (out_)
      cmsCloseProfile(out_);
  }
  CmykToSrgb(const CmykToSrgb &) = delete;
  CmykToSrgb &operator=(const CmykToSrgb &) = delete;
  bool ok() const { return t_ != nullptr; }
  void row(const uint8_t *cmyk, uint8_t *rgb, int width) const {
    cmsDoTransform(t_, cmyk, rgb, static_cast<cmsUInt32Number>(width));
  }

private:
  cmsHPROFILE in_ = nullptr, out_ = nullptr;
  cmsHTRANSFORM t_ = nullptr;
};

// To 8-bit sRGB or grey, alpha kept, other extra bands dropped. Pixels in
// device RGB or grey keep their values and their embedded profile, as on
// the JPEG path; other colour spaces are converted to sRGB and the profile
// is dropped. CMYK with a CMYK profile stays 8-bit CMYK here, and `cmyk`
// is set to convert its rows to sRGB as they come. Returns the channels
// the resampler gets.
int to_8bit_rgb_or_grey(Vips *v, Ref<VipsImage> &im, Metadata &meta,
                        std::unique_ptr<CmykToSrgb> &cmyk);

} // namespace pg
