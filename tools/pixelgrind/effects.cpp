/*
 * Works on 8-bit interleaved pixels: turns them upright, sharpens, flattens alpha, widens grey and
 * converts to sRGB. The whole-image functions take the image by value and hand it back untouched
 * when there is nothing to do. RowSharpener adds three rows into column sums, combines
 * neighbouring sums into a 3x3 blur and pushes the samples away from it; sharpen() drives it over
 * an image, and the AVX2 and plain paths give the same result. The column sums live in a member,
 * so one sharpener must not serve two threads at once.
 */
#include "effects.h"

#include "exif.h"

#include <algorithm>
#include <cstring>

#include <lcms2.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace pg {

// Walks the output and looks up the stored pixel (sx, sy) that belongs at each place, so no output
// pixel is missed or written twice. Orientation 1 and values out of range return the image as it
// is.
Image apply_orientation(Image in, int o) {
  if (o < 2 || o > 8)
    return in;
  const int w = in.width, h = in.height, ch = in.channels;
  Image out;
  out.channels = ch;
  // Orientations 5 to 8 exchange rows and columns, so the output is h wide and w high; the byte
  // count stays the same.
  const bool swap = o >= 5;
  out.width = swap ? h : w;
  out.height = swap ? w : h;
  out.pixels.resize(in.pixels.size());
  for (int y = 0; y < out.height; ++y) {
    uint8_t *d = out.row(y);
    for (int x = 0; x < out.width; ++x) {
      int sx = x, sy = y;
      switch (o) {
      case 2:
        sx = w - 1 - x;
        break;
      case 3:
        sx = w - 1 - x;
        sy = h - 1 - y;
        break;
      case 4:
        sy = h - 1 - y;
        break;
      case 5:
        sx = y;
        sy = x;
        break;
      case 6:
        // A quarter turn clockwise. With a stored image of 3x2, output (0, 0) takes stored (0, 1),
        // the bottom left pixel, and output (1, 0) takes stored (0, 0).
        sx = y;
        sy = h - 1 - x;
        break;
      case 7:
        sx = w - 1 - y;
        sy = h - 1 - x;
        break;
      case 8:
        sx = w - 1 - y;
        sy = x;
        break;
      }
      std::memcpy(d + static_cast<size_t>(x) * ch,
                  in.row(sy) + static_cast<size_t>(sx) * ch,
                  static_cast<size_t>(ch));
    }
  }
  return out;
}

// The strength is in 1/256: amount 1 gives 179, and the cap of 3 gives 538. A tiny positive amount
// such as 0.002 rounds to 0, which makes active() false.
RowSharpener::RowSharpener(int width, int channels, double amount)
    : w_(width), ch_(channels),
      colours_((channels == 2 || channels == 4) ? channels - 1 : channels),
      // 3x3 binomial blur (sigma about 0.85 px): a one-pixel radius makes
      // edges crisp without the wide bright and dark rims of a larger mask.
      strength_(amount > 0.0
                    ? static_cast<int>(
                          std::min(amount, kMaxSharpen) * 0.7 * 256.0 + 0.5)
                    : 0),
      vsum_(static_cast<size_t>(width) * channels) {}

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
#define PG_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define PG_ALWAYS_INLINE inline
#endif

// v + strength * (v - blur): strength in 1/256, blur in 1/16.
PG_ALWAYS_INLINE uint8_t sharpened(int v, int blur16, int strength) {
  // The shift by 12 removes both scales, 4 bits of the blur and 8 of the strength, and 1 << 11
  // rounds. For v = 100, blur16 = 1440 (an average of 90) and strength 179: 160 * 179 + 2048 =
  // 30688, shifted to 7, so the result is 107.
  const int r = v + (((v * 16 - blur16) * strength + (1 << 11)) >> 12);
  return static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

// The inner samples, with the channel count fixed so that the loops
// vectorise; the column sums fit 16 bits, which doubles the lanes.
template <int kCh>
PG_ALWAYS_INLINE void sharpen_inner(const uint8_t *up, const uint8_t *m,
                                    const uint8_t *down, int n, int strength,
                                    int16_t *vs, uint8_t *out) {
  // Sums are made for the whole row, edge pixels included, because row() reads them again for the
  // first and last pixel. The largest is 4 * 255 = 1020.
  for (int i = 0; i < n; ++i)
    vs[i] = static_cast<int16_t>(up[i] + 2 * m[i] + down[i]);
  // Stepping by kCh reaches the same channel of the neighbouring pixel; the bounds leave out the
  // first and last pixel, which lack a neighbour.
  for (int i = kCh; i < n - kCh; ++i)
    out[i] = sharpened(m[i], vs[i - kCh] + 2 * vs[i] + vs[i + kCh], strength);
}

PG_ALWAYS_INLINE void sharpen_inner_any(const uint8_t *up, const uint8_t *m,
                                        const uint8_t *down, int n, int ch,
                                        int strength, int16_t *vs,
                                        uint8_t *out) {
  switch (ch) {
  case 1:
    return sharpen_inner<1>(up, m, down, n, strength, vs, out);
  case 2:
    return sharpen_inner<2>(up, m, down, n, strength, vs, out);
  case 3:
    return sharpen_inner<3>(up, m, down, n, strength, vs, out);
  default:
    return sharpen_inner<4>(up, m, down, n, strength, vs, out);
  }
}

void sharpen_inner_plain(const uint8_t *up, const uint8_t *m,
                         const uint8_t *down, int n, int ch, int strength,
                         int16_t *vs, uint8_t *out) {
  sharpen_inner_any(up, m, down, n, ch, strength, vs, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Sixteen samples a vector, all in 16 bits: the column sums of a 3x3 mask
// fit, and so does v * 16 - blur; its product with the strength needs 32
// bits, which left to the compiler halves the lanes. _mm256_mulhrs_epi16
// returns (a * b + 2^14) >> 15 from the full product, so with b = 8 times
// the strength it gives sharpened()'s (d * strength + 2^11) >> 12 exactly.
__attribute__((target("avx2"))) inline __m256i widen(const uint8_t *p) {
  return _mm256_cvtepu8_epi16(
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

__attribute__((target("avx2"))) inline __m256i load16(const int16_t *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

template <int kCh>
__attribute__((target("avx2"))) void
sharpen_inner_avx2_fixed(const uint8_t *up, const uint8_t *m,
                         const uint8_t *down, int n, int strength, int16_t *vs,
                         uint8_t *out) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i mid = widen(m + i);
    _mm256_storeu_si256(
        reinterpret_cast<__m256i *>(vs + i),
        _mm256_add_epi16(_mm256_add_epi16(widen(up + i), widen(down + i)),
                         _mm256_add_epi16(mid, mid)));
  }
  for (; i < n; ++i)
    vs[i] = static_cast<int16_t>(up[i] + 2 * m[i] + down[i]);
  // The gain must fit a signed 16-bit lane. kMaxSharpen sees to that: 538 * 8 = 4304. A much
  // higher cap would overflow here.
  const __m256i gain = _mm256_set1_epi16(static_cast<int16_t>(strength * 8));
  i = kCh;
  // The load at i + kCh reads 16 sums, so i + kCh + 16 may not pass n; this also keeps the writes
  // off the last pixel. With n = 60 and kCh = 3, blocks start at 3, 19 and 35, and the loop below
  // does 51 to 56.
  for (; i + 16 + kCh <= n; i += 16) {
    const __m256i centre = load16(vs + i);
    const __m256i blur = _mm256_add_epi16(
        _mm256_add_epi16(load16(vs + i - kCh), load16(vs + i + kCh)),
        _mm256_add_epi16(centre, centre));
    const __m256i v = widen(m + i);
    const __m256i d = _mm256_sub_epi16(_mm256_slli_epi16(v, 4), blur);
    const __m256i r = _mm256_add_epi16(v, _mm256_mulhrs_epi16(d, gain));
    // Saturating pack: the clamp to 0..255.
    const __m256i packed =
        _mm256_permute4x64_epi64(_mm256_packus_epi16(r, r), 0x08);
    // The pack works within each 128-bit half, leaving the 16 results in quadwords 0 and 2; the
    // permute has moved them together into the low half, which is stored.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i),
                     _mm256_castsi256_si128(packed));
  }
  for (; i < n - kCh; ++i)
    out[i] = sharpened(m[i], vs[i - kCh] + 2 * vs[i] + vs[i + kCh], strength);
}

__attribute__((target("avx2"))) void
sharpen_inner_avx2(const uint8_t *up, const uint8_t *m, const uint8_t *down,
                   int n, int ch, int strength, int16_t *vs, uint8_t *out) {
  switch (ch) {
  case 1:
    return sharpen_inner_avx2_fixed<1>(up, m, down, n, strength, vs, out);
  case 2:
    return sharpen_inner_avx2_fixed<2>(up, m, down, n, strength, vs, out);
  case 3:
    return sharpen_inner_avx2_fixed<3>(up, m, down, n, strength, vs, out);
  default:
    return sharpen_inner_avx2_fixed<4>(up, m, down, n, strength, vs, out);
  }
}

// Decided once, during static initialisation, which may come before the runtime has detected the
// CPU; hence the explicit init call first.
const bool kSharpenAvx2 =
    (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

} // namespace

// Sharpens one row of w_ pixels. out must not overlap m, since alpha is copied back from m after
// out has been written. up and down are read only for the column sums, before any output, and may
// be the same row as m at the image's edges.
void RowSharpener::row(const uint8_t *up, const uint8_t *m, const uint8_t *down,
                       uint8_t *out) {
  const int w = w_, ch = ch_, n = w * ch, strength = strength_;
  // Indices are signed: the neighbours of the edge pixels are computed,
  // never wrapped.
  int16_t *vs = vsum_.data();
#if defined(__x86_64__) && defined(__GNUC__)
  if (kSharpenAvx2)
    sharpen_inner_avx2(up, m, down, n, ch, strength, vs, out);
  else
#endif
    sharpen_inner_plain(up, m, down, n, ch, strength, vs, out);
  // First and last pixel: the missing neighbour repeats the edge.
  for (int i = 0; i < ch && i < n; ++i) {
    // The missing left column counts as the pixel's own, so its weight is 1 + 2 = 3. In an image
    // one pixel wide the right one does too, which leaves a purely vertical blur.
    const int right = w > 1 ? i + ch : i;
    out[i] = sharpened(m[i], 3 * vs[i] + vs[right], strength);
  }
  // Starting no lower than ch keeps a one-pixel row, already done above, from being done again
  // with a negative index.
  for (int i = std::max(n - ch, ch); i < n; ++i)
    out[i] = sharpened(m[i], vs[i - ch] + 3 * vs[i], strength);
  // The loops above treat alpha like a colour to keep them uniform; here the original alpha, the
  // last channel, is put back.
  if (colours_ < ch)
    for (int x = 0; x < w; ++x)
      out[x * ch + colours_] = m[x * ch + colours_];
}

Image sharpen(Image img, double amount) {
  RowSharpener s(img.width, img.channels, amount);
  if (!s.active())
    return img;
  const int h = img.height;
  // In place: the original of the row above and of the current row are
  // kept aside, so no second image is allocated.
  const size_t n = static_cast<size_t>(img.width) * img.channels;
  // above and mid hold originals, because the image's own rows are overwritten as the loop goes
  // down. The row below has not been reached yet and is read straight from the image.
  std::vector<uint8_t> above(n), mid(n);
  for (int y = 0; y < h; ++y) {
    uint8_t *row = img.row(y);
    if (y == 0)
      std::memcpy(above.data(), row, n);
    std::memcpy(mid.data(), row, n);
    s.row(above.data(), mid.data(), y + 1 < h ? img.row(y + 1) : mid.data(),
          row);
    // The current original becomes the row above for the next pass; the stale buffer now in mid is
    // overwritten there.
    above.swap(mid);
  }
  return img;
}

// Blends colours not premultiplied by alpha, with 127 added to round. For v = 100 and a = 128:
// (12800 + 32385 + 127) / 255 = 177. Alpha 255 returns v exactly and alpha 0 gives 255.
void flatten_on_white(const uint8_t *in, size_t n, int ch, uint8_t *out) {
  const int colours = ch - 1;
  for (size_t i = 0; i < n; ++i) {
    const int a = in[i * ch + colours];
    for (int c = 0; c < colours; ++c) {
      const int v = in[i * ch + c];
      out[i * colours + c] =
          static_cast<uint8_t>((v * a + 255 * (255 - a) + 127) / 255);
    }
  }
}

Image flatten_on_white(Image in) {
  if (in.channels != 2 && in.channels != 4)
    return in;
  Image out;
  out.width = in.width;
  out.height = in.height;
  out.channels = in.channels - 1;
  const size_t n = static_cast<size_t>(in.width) * in.height;
  out.pixels.resize(n * out.channels);
  flatten_on_white(in.pixels.data(), n, in.channels, out.pixels.data());
  return out;
}

Image grey_to_rgb(Image in) {
  if (in.channels > 2)
    return in;
  const bool alpha = in.channels == 2;
  Image out;
  out.width = in.width;
  out.height = in.height;
  out.channels = alpha ? 4 : 3;
  const size_t n = static_cast<size_t>(in.width) * in.height;
  out.pixels.resize(n * out.channels);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t g = in.pixels[i * in.channels];
    uint8_t *d = &out.pixels[i * out.channels];
    d[0] = d[1] = d[2] = g;
    if (alpha)
      d[3] = in.pixels[i * 2 + 1];
  }
  return out;
}

// The profile is cleared only once a transform has been applied, so pixels and metadata still
// agree on every early or failed exit.
Image icc_to_srgb(Image img, Metadata &meta) {
  if (meta.icc.empty())
    return img;
  char cs[5];
  const std::string space = icc_colour_space(meta.icc, cs);
  const bool grey = img.channels <= 2;
  if (space != (grey ? "GRAY" : "RGB "))
    return img;
  cmsHPROFILE in = cmsOpenProfileFromMem(
      meta.icc.data(), static_cast<cmsUInt32Number>(meta.icc.size()));
  cmsHPROFILE out = nullptr;
  if (grey) {
    // Grey with the sRGB tone curve.
    const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055,
                                      1.0 / 12.92, 0.04045};
    // Type 4 takes gamma, a, b, c, d: (a * x + b) ^ gamma from d upwards, and c * x below it, the
    // straight part near black.
    cmsToneCurve *curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    if (curve)
      out = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
  } else {
    out = cmsCreate_sRGBProfile();
  }
  const bool alpha = img.channels == 2 || img.channels == 4;
  const cmsUInt32Number type = grey ? (alpha ? TYPE_GRAYA_8 : TYPE_GRAY_8)
                                    : (alpha ? TYPE_RGBA_8 : TYPE_RGB_8);
  cmsHTRANSFORM t = in && out
                        ? cmsCreateTransform(in, type, out, type,
                                             icc_rendering_intent(meta.icc),
                                             cmsFLAGS_COPY_ALPHA)
                        : nullptr;
  if (t) {
    // Converting in place works because input and output share one pixel layout.
    for (int y = 0; y < img.height; ++y)
      cmsDoTransform(t, img.row(y), img.row(y),
                     static_cast<cmsUInt32Number>(img.width));
    cmsDeleteTransform(t);
    meta.icc.clear();
  }
  // Reached on success and failure alike; either handle may be null if its profile could not be
  // made.
  if (in)
    cmsCloseProfile(in);
  if (out)
    cmsCloseProfile(out);
  return img;
}

} // namespace pg
