#include "vips_pixels.h"

#include "exif.h"

#include <cstring>

namespace pg {

namespace {

// Replaces im by the result of an operation; the operation's own reason on
// failure.
template <typename Op> void apply(Vips *v, Ref<VipsImage> &im, Op op) {
  VipsImage *t = nullptr;
  v->error_clear();
  if (op(im.get(), &t) != 0 || !t)
    throw Failure(kBadSource, v->error());
  im.reset(t);
}

} // namespace

// To 8-bit sRGB or grey, alpha kept, other extra bands dropped. Pixels in
// device RGB or grey keep their values and their embedded profile, as on
// the JPEG path; other colour spaces are converted to sRGB and the profile
// is dropped. CMYK with a CMYK profile stays 8-bit CMYK here, and `cmyk`
// is set to convert its rows to sRGB as they come. Returns the channels
// the resampler gets.
int to_8bit_rgb_or_grey(Vips *v, Ref<VipsImage> &im, Metadata &meta,
                        std::unique_ptr<CmykToSrgb> &cmyk) {
  // Radiance's packed floats and LabQ unpacked first.
  if (v->coding(im.get()) != VIPS_CODING_NONE)
    apply(v, im,
          [&](VipsImage *in, VipsImage **out) { return v->decode(in, out); });
  const VipsInterpretation interp = v->interpretation(im.get());
  const bool alpha = v->hasalpha(im.get()) != 0;
  const int colours = v->bands(im.get()) - (alpha ? 1 : 0);
  const bool grey = interp == VIPS_INTERPRETATION_B_W ||
                    interp == VIPS_INTERPRETATION_GREY16 ||
                    (colours == 1 && interp != VIPS_INTERPRETATION_CMYK);
  const bool device = interp == VIPS_INTERPRETATION_B_W ||
                      interp == VIPS_INTERPRETATION_GREY16 ||
                      interp == VIPS_INTERPRETATION_sRGB ||
                      interp == VIPS_INTERPRETATION_RGB ||
                      interp == VIPS_INTERPRETATION_RGB16 ||
                      (interp == VIPS_INTERPRETATION_MULTIBAND &&
                       (colours == 1 || colours == 3));
  char cs[5];
  if (interp == VIPS_INTERPRETATION_CMYK && colours == 4 &&
      std::strcmp(icc_colour_space(meta.icc, cs), "CMYK") == 0) {
    cmyk.reset(new CmykToSrgb(meta.icc, alpha));
    if (!cmyk->ok())
      cmyk.reset();
  }
  if (!cmyk)
    apply(v, im, [&](VipsImage *in, VipsImage **out) {
      return v->colourspace(
          in, out, grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB,
          nullptr);
    });
  if (!device)
    meta.icc.clear();
  if (v->format(im.get()) == VIPS_FORMAT_USHORT)
    apply(v, im, [&](VipsImage *in, VipsImage **out) {
      return v->rshift(in, out, 8.0, nullptr);
    });
  if (v->format(im.get()) != VIPS_FORMAT_UCHAR)
    apply(v, im, [&](VipsImage *in, VipsImage **out) {
      return v->cast(in, out, VIPS_FORMAT_UCHAR, nullptr);
    });
  const int want = (cmyk ? 4 : grey ? 1 : 3) + (alpha ? 1 : 0);
  if (v->bands(im.get()) != want) {
    // Fewer bands than expected, or colour and alpha with extra bands
    // between them.
    if (v->bands(im.get()) < want || alpha)
      throw Failure(kBadSource, "unsupported band layout");
    apply(v, im, [&](VipsImage *in, VipsImage **out) {
      return v->extract_band(in, out, 0, "n", want, nullptr);
    });
  }
  return cmyk ? want - 1 : want;
}

} // namespace pg
