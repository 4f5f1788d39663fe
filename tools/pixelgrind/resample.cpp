#include "resample.h"

#include "environment.h"
#include "files.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace pg {

namespace {

inline uint8_t clamp_u8(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline int16_t clamp_i16(int32_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// Horizontal pass of one plane, to sums scaled by 2^20. Every output is a
// dot product of its stride weights with the samples from its start; the
// plane is padded so that every stride is readable.
// Compilers differ on this loop (g++ 12 leaves it scalar at strides of 8
// and 16, clang sums each output across a vector of its own), so the
// vector kernels are written out: each
// output's taps go through multiply-add instructions a vector at a time,
// and the per-output partial sums of four or eight outputs are folded
// together with pairwise adds, several outputs in a register. Integer sums
// do not depend on their order, so every kernel gives the plain one's
// sums to the bit.
template <int kStride>
void filter_row_plain_fixed(const int16_t *in, const FilterAxis &ax, int x0,
                            int n_out, int32_t *out) {
  const int stride = kStride ? kStride : ax.stride;
  const int16_t *w = ax.weights.data() + static_cast<size_t>(x0) * stride;
  const int *start = ax.start.data();
  for (int x = x0; x < n_out; ++x, w += stride) {
    const int16_t *p = in + start[x];
    int32_t acc = 0;
    for (int k = 0; k < stride; ++k)
      acc += static_cast<int32_t>(w[k]) * p[k];
    out[x] = acc;
  }
}

// Outputs x0 to n_out; the vector kernels finish their rows with it.
void filter_row_plain(const int16_t *in, const FilterAxis &ax, int x0,
                      int n_out, int32_t *out) {
  switch (ax.stride) {
  case 8:
    return filter_row_plain_fixed<8>(in, ax, x0, n_out, out);
  case 16:
    return filter_row_plain_fixed<16>(in, ax, x0, n_out, out);
  case 24:
    return filter_row_plain_fixed<24>(in, ax, x0, n_out, out);
  case 32:
    return filter_row_plain_fixed<32>(in, ax, x0, n_out, out);
  default:
    return filter_row_plain_fixed<0>(in, ax, x0, n_out, out);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The kernels keep their sums in named registers rather than arrays: the
// Windows compiler cannot align its stack for a spilled 32-byte vector.
#define PG_KERNEL(isa) inline __attribute__((always_inline, target(isa)))

// Four partial sums of one output, its taps eight at a time.
template <int kStride>
PG_KERNEL("sse4.1")
__m128i dot_sse41(const int16_t *p, const int16_t *q, int stride) {
  if (kStride)
    stride = kStride;
  __m128i acc = _mm_setzero_si128();
  for (int k = 0; k < stride; k += 8)
    acc = _mm_add_epi32(
        acc, _mm_madd_epi16(
                 _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k)),
                 _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + k))));
  return acc;
}

// Four outputs a register: their partial sums folded pairwise into one.
template <int kStride>
__attribute__((target("sse4.1"))) void
filter_row_sse41_fixed(const int16_t *in, const FilterAxis &ax, int n_out,
                       int32_t *out) {
  const int stride = kStride ? kStride : ax.stride;
  const int16_t *w = ax.weights.data();
  const int *start = ax.start.data();
  int x = 0;
  for (; x + 4 <= n_out; x += 4, w += 4 * stride) {
    const __m128i s01 = _mm_hadd_epi32(
        dot_sse41<kStride>(in + start[x], w, stride),
        dot_sse41<kStride>(in + start[x + 1], w + stride, stride));
    const __m128i s23 = _mm_hadd_epi32(
        dot_sse41<kStride>(in + start[x + 2], w + 2 * stride, stride),
        dot_sse41<kStride>(in + start[x + 3], w + 3 * stride, stride));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x),
                     _mm_hadd_epi32(s01, s23));
  }
  filter_row_plain(in, ax, x, n_out, out);
}

__attribute__((target("sse4.1"))) void filter_row_sse41(const int16_t *in,
                                                        const FilterAxis &ax,
                                                        int n_out,
                                                        int32_t *out) {
  switch (ax.stride) {
  case 8:
    return filter_row_sse41_fixed<8>(in, ax, n_out, out);
  case 16:
    return filter_row_sse41_fixed<16>(in, ax, n_out, out);
  case 24:
    return filter_row_sse41_fixed<24>(in, ax, n_out, out);
  case 32:
    return filter_row_sse41_fixed<32>(in, ax, n_out, out);
  default:
    return filter_row_sse41_fixed<0>(in, ax, n_out, out);
  }
}

// Eight outputs a register. Strides of eight: two outputs share a vector,
// one in each half, so that no lane multiplies padding.
PG_KERNEL("avx2")
__m256i load_halves(const int16_t *lo, const int16_t *hi) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(lo))),
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(hi)), 1);
}

// Outputs x + i (low half) and x + i + 4 (high half), four partial sums
// each.
PG_KERNEL("avx2")
__m256i dot8_pair(const int16_t *in, const int *start, const int16_t *w,
                  int i) {
  return _mm256_madd_epi16(load_halves(in + start[i], in + start[i + 4]),
                           load_halves(w + 8 * i, w + 8 * (i + 4)));
}

__attribute__((target("avx2"))) void filter_row_avx2_8(const int16_t *in,
                                                       const FilterAxis &ax,
                                                       int n_out,
                                                       int32_t *out) {
  const int16_t *w = ax.weights.data();
  const int *start = ax.start.data();
  int x = 0;
  for (; x + 8 <= n_out; x += 8, w += 64) {
    const __m256i s01 = _mm256_hadd_epi32(dot8_pair(in, start + x, w, 0),
                                          dot8_pair(in, start + x, w, 1));
    const __m256i s23 = _mm256_hadd_epi32(dot8_pair(in, start + x, w, 2),
                                          dot8_pair(in, start + x, w, 3));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x),
                        _mm256_hadd_epi32(s01, s23));
  }
  filter_row_plain(in, ax, x, n_out, out);
}

// Wider strides: eight partial sums of one output, its taps sixteen at a
// time (the last eight in a half vector when the stride is an odd number
// of eights).
template <int kStride>
PG_KERNEL("avx2")
__m256i dot_avx2(const int16_t *p, const int16_t *q, int stride) {
  if (kStride)
    stride = kStride;
  const int whole = stride / 16 * 16;
  __m256i acc = _mm256_setzero_si256();
  for (int k = 0; k < whole; k += 16)
    acc = _mm256_add_epi32(
        acc, _mm256_madd_epi16(
                 _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + k)),
                 _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + k))));
  if (whole != stride)
    acc = _mm256_add_epi32(
        acc,
        _mm256_zextsi128_si256(_mm_madd_epi16(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + whole)),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + whole)))));
  return acc;
}

// Outputs x + i to x + i + 3: their low halves' sums in the low half, their
// high halves' in the high one.
template <int kStride>
PG_KERNEL("avx2")
__m256i dot_four(const int16_t *in, const int *start, const int16_t *w,
                 int stride, int i) {
  const __m256i s01 = _mm256_hadd_epi32(
      dot_avx2<kStride>(in + start[i], w + i * stride, stride),
      dot_avx2<kStride>(in + start[i + 1], w + (i + 1) * stride, stride));
  const __m256i s23 = _mm256_hadd_epi32(
      dot_avx2<kStride>(in + start[i + 2], w + (i + 2) * stride, stride),
      dot_avx2<kStride>(in + start[i + 3], w + (i + 3) * stride, stride));
  return _mm256_hadd_epi32(s01, s23);
}

template <int kStride>
__attribute__((target("avx2"))) void
filter_row_avx2_fixed(const int16_t *in, const FilterAxis &ax, int n_out,
                      int32_t *out) {
  const int stride = kStride ? kStride : ax.stride;
  const int16_t *w = ax.weights.data();
  const int *start = ax.start.data();
  int x = 0;
  for (; x + 8 <= n_out; x += 8, w += 8 * stride) {
    const __m256i lo = dot_four<kStride>(in, start + x, w, stride, 0);
    const __m256i hi = dot_four<kStride>(in, start + x, w, stride, 4);
    _mm256_storeu_si256(
        reinterpret_cast<__m256i *>(out + x),
        _mm256_add_epi32(_mm256_permute2x128_si256(lo, hi, 0x20),
                         _mm256_permute2x128_si256(lo, hi, 0x31)));
  }
  filter_row_plain(in, ax, x, n_out, out);
}

__attribute__((target("avx2"))) void filter_row_avx2(const int16_t *in,
                                                     const FilterAxis &ax,
                                                     int n_out, int32_t *out) {
  switch (ax.stride) {
  case 8:
    return filter_row_avx2_8(in, ax, n_out, out);
  case 16:
    return filter_row_avx2_fixed<16>(in, ax, n_out, out);
  case 24:
    return filter_row_avx2_fixed<24>(in, ax, n_out, out);
  case 32:
    return filter_row_avx2_fixed<32>(in, ax, n_out, out);
  case 40:
    return filter_row_avx2_fixed<40>(in, ax, n_out, out);
  case 48:
    return filter_row_avx2_fixed<48>(in, ax, n_out, out);
  default:
    return filter_row_avx2_fixed<0>(in, ax, n_out, out);
  }
}

// Asked before any constructor of the library may have run.
const bool kHaveAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
const bool kHaveSse41 =
    (__builtin_cpu_init(), __builtin_cpu_supports("sse4.1"));
#endif

HKernel best_kernel() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (kHaveAvx2)
    return HKernel::Avx2;
  if (kHaveSse41)
    return HKernel::Sse41;
#endif
  return HKernel::Plain;
}

const HKernel kBestKernel = best_kernel();

void filter_row(const int16_t *in, const FilterAxis &ax, int n_out,
                int32_t *out) {
  filter_row_with(kBestKernel, in, ax, n_out, out);
}

// Vertical pass step: acc += w0 * r0 + w1 * r1, element by element, two
// source rows at a time (which halves the traffic through the sums).
template <typename T>
void vmac2_plain(int32_t *acc, const T *r0, int32_t w0, const T *r1, int32_t w1,
                 size_t n) {
  for (size_t x = 0; x < n; ++x)
    acc[x] += w0 * r0[x] + w1 * r1[x];
}

#if defined(__x86_64__) && defined(__GNUC__)
// Compilers widen each product to 32 bits here; interleaving two rows lets
// one multiply-add instruction do sixteen of them.
__attribute__((target("avx2"))) inline __m256i
madd_pair(const uint8_t *r0, const uint8_t *r1, __m256i w) {
  const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(r0));
  const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(r1));
  return _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(a, b)), w);
}

__attribute__((target("avx2"))) inline __m256i
madd_pair(const int16_t *r0, const int16_t *r1, __m256i w) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r0));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r1));
  return _mm256_madd_epi16(
      _mm256_set_m128i(_mm_unpackhi_epi16(a, b), _mm_unpacklo_epi16(a, b)), w);
}

__attribute__((target("avx2"))) inline __m256i weight_pair(int32_t w0,
                                                           int32_t w1) {
  return _mm256_set1_epi32(
      static_cast<int32_t>((static_cast<uint32_t>(w1) << 16) |
                           (static_cast<uint32_t>(w0) & 0xffff)));
}

template <typename T>
__attribute__((target("avx2"))) void vmac2_avx2(int32_t *acc, const T *r0,
                                                int32_t w0, const T *r1,
                                                int32_t w1, size_t n) {
  const __m256i w = weight_pair(w0, w1);
  size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    __m256i *d = reinterpret_cast<__m256i *>(acc + x);
    _mm256_storeu_si256(d, _mm256_add_epi32(_mm256_loadu_si256(d),
                                            madd_pair(r0 + x, r1 + x, w)));
  }
  vmac2_plain(acc + x, r0 + x, w0, r1 + x, w1, n - x);
}

// Four rows at a time: the sums go through memory half as often again.
template <typename T>
__attribute__((target("avx2"))) void vmac4_avx2(int32_t *acc, const T *const *r,
                                                const int32_t *w, size_t n) {
  const __m256i w01 = weight_pair(w[0], w[1]);
  const __m256i w23 = weight_pair(w[2], w[3]);
  size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    __m256i *d = reinterpret_cast<__m256i *>(acc + x);
    const __m256i s = _mm256_add_epi32(madd_pair(r[0] + x, r[1] + x, w01),
                                       madd_pair(r[2] + x, r[3] + x, w23));
    _mm256_storeu_si256(d, _mm256_add_epi32(_mm256_loadu_si256(d), s));
  }
  vmac2_plain(acc + x, r[0] + x, w[0], r[1] + x, w[1], n - x);
  vmac2_plain(acc + x, r[2] + x, w[2], r[3] + x, w[3], n - x);
}

#endif

template <typename T>
void vmac2(int32_t *acc, const T *r0, int32_t w0, const T *r1, int32_t w1,
           size_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (kHaveAvx2)
    return vmac2_avx2(acc, r0, w0, r1, w1, n);
#endif
  vmac2_plain(acc, r0, w0, r1, w1, n);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Eight rows at a time: the sums go through memory half as often again.
template <typename T>
__attribute__((target("avx2"))) void vmac8_avx2(int32_t *acc, const T *const *r,
                                                const int32_t *w, size_t n) {
  const __m256i w01 = weight_pair(w[0], w[1]);
  const __m256i w23 = weight_pair(w[2], w[3]);
  const __m256i w45 = weight_pair(w[4], w[5]);
  const __m256i w67 = weight_pair(w[6], w[7]);
  size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    __m256i *d = reinterpret_cast<__m256i *>(acc + x);
    const __m256i s =
        _mm256_add_epi32(_mm256_add_epi32(madd_pair(r[0] + x, r[1] + x, w01),
                                          madd_pair(r[2] + x, r[3] + x, w23)),
                         _mm256_add_epi32(madd_pair(r[4] + x, r[5] + x, w45),
                                          madd_pair(r[6] + x, r[7] + x, w67)));
    _mm256_storeu_si256(d, _mm256_add_epi32(_mm256_loadu_si256(d), s));
  }
  for (int i = 0; i < 8; i += 2)
    vmac2_plain(acc + x, r[i] + x, w[i], r[i + 1] + x, w[i + 1], n - x);
}
#endif

template <typename T>
void vmac4(int32_t *acc, const T *const *r, const int32_t *w, size_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (kHaveAvx2)
    return vmac4_avx2(acc, r, w, n);
#endif
  vmac2_plain(acc, r[0], w[0], r[1], w[1], n);
  vmac2_plain(acc, r[2], w[2], r[3], w[3], n);
}

template <typename T>
void vmac(int32_t *acc, const T *row, int32_t w, size_t n) {
  vmac2(acc, row, w, row, 0, n);
}

// Splits an opaque row into planes with 6 fraction bits, reading the row
// once; the channel count is fixed so that the loop vectorises.
template <int kCh>
void split_opaque(const uint8_t *row, int n, int16_t *planes, size_t len) {
  int16_t *p[kCh];
  for (int c = 0; c < kCh; ++c)
    p[c] = planes + len * c;
  for (int x = 0; x < n; ++x)
    for (int c = 0; c < kCh; ++c)
      p[c][x] = static_cast<int16_t>(row[x * kCh + c] << 6);
}

// Colour premultiplied by the last channel, alpha, with 6 fraction bits.
inline int16_t premultiplied(int v, int a) {
  return static_cast<int16_t>((v * a * 16448 + 32768) >> 16); // v*a*64/255
}

template <int kCh>
void split_alpha(const uint8_t *row, int n, int16_t *planes, size_t len) {
  constexpr int kA = kCh - 1;
  int16_t *p[kCh];
  for (int c = 0; c < kCh; ++c)
    p[c] = planes + len * c;
  for (int x = 0; x < n; ++x) {
    const int a = row[x * kCh + kA];
    p[kA][x] = static_cast<int16_t>(a << 6);
    for (int c = 0; c < kA; ++c)
      p[c][x] = premultiplied(row[x * kCh + c], a);
  }
}

void split_row(const uint8_t *row, int n, int ch, int16_t *planes, size_t len) {
  switch (ch) {
  case 1:
    return split_opaque<1>(row, n, planes, len);
  case 2:
    return split_alpha<2>(row, n, planes, len);
  case 3:
    return split_opaque<3>(row, n, planes, len);
  default:
    return split_alpha<4>(row, n, planes, len);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// premultiply<4>, four pixels a vector: the same sums, to the bit.
__attribute__((target("avx2"))) int premultiply4_avx2(const uint8_t *row, int n,
                                                      int16_t *out) {
  const __m256i k = _mm256_set1_epi16(16448);
  int x = 0;
  for (; x + 4 <= n; x += 4) {
    const __m256i v = _mm256_cvtepu8_epi16(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 4 * x)));
    // Each pixel's alpha in all four of its lanes.
    const __m256i a =
        _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0xFF), 0xFF);
    const __m256i p = _mm256_mullo_epi16(v, a); // v * a < 2^16
    // (p * 16448 + 32768) >> 16: the high half, plus the carry of the
    // rounding out of the low half.
    const __m256i hi = _mm256_mulhi_epu16(p, k);
    const __m256i lo = _mm256_mullo_epi16(p, k);
    const __m256i r = _mm256_add_epi16(hi, _mm256_srli_epi16(lo, 15));
    const __m256i res = _mm256_blend_epi16(r, _mm256_slli_epi16(v, 6), 0x88);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * x), res);
  }
  return x;
}
#endif

// The same, interleaved.
template <int kCh> void premultiply(const uint8_t *row, int n, int16_t *out) {
  constexpr int kA = kCh - 1;
  int x = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (kCh == 4 && kHaveAvx2)
    x = premultiply4_avx2(row, n, out);
#endif
  for (; x < n; ++x) {
    const int a = row[x * kCh + kA];
    out[x * kCh + kA] = static_cast<int16_t>(a << 6);
    for (int c = 0; c < kA; ++c)
      out[x * kCh + c] = premultiplied(row[x * kCh + c], a);
  }
}

// Vertical sums (scaled by 2^kShift over 6 fraction bits) to int16 planes.
template <int kCh, int kShift>
void split_sums_plain(const int32_t *sum, int n, int16_t *planes, size_t len) {
  constexpr int32_t kRound = (1 << kShift) >> 1;
  for (int c = 0; c < kCh; ++c) {
    int16_t *p = planes + len * c;
    for (int x = 0; x < n; ++x)
      p[x] = clamp_i16((sum[x * kCh + c] + kRound) >> kShift);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Three channels, eight pixels at a time: compilers leave this
// de-interleaving scalar, and it runs over every sample the vertical pass
// leaves.
template <int kShift>
__attribute__((target("avx2"))) void
split_sums_rgb_avx2(const int32_t *sum, int n, int16_t *planes, size_t len) {
  const __m256i round = _mm256_set1_epi32((1 << kShift) >> 1);
  // Where each plane's eight samples sit in the three loaded vectors.
  const __m256i pick[3][3] = {{_mm256_setr_epi32(0, 3, 6, 0, 0, 0, 0, 0),
                               _mm256_setr_epi32(0, 0, 0, 1, 4, 7, 0, 0),
                               _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 2, 5)},
                              {_mm256_setr_epi32(1, 4, 7, 0, 0, 0, 0, 0),
                               _mm256_setr_epi32(0, 0, 0, 2, 5, 0, 0, 0),
                               _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 3, 6)},
                              {_mm256_setr_epi32(2, 5, 0, 0, 0, 0, 0, 0),
                               _mm256_setr_epi32(0, 0, 0, 3, 6, 0, 0, 0),
                               _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 4, 7)}};
  int16_t *p[3] = {planes, planes + len, planes + 2 * len};
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256i *s = reinterpret_cast<const __m256i *>(sum + 3 * x);
    __m256i v[3];
    for (int i = 0; i < 3; ++i)
      v[i] = _mm256_srai_epi32(
          _mm256_add_epi32(_mm256_loadu_si256(s + i), round), kShift);
    // Red takes 3 + 3 + 2 samples from the vectors, green 3 + 2 + 3, blue
    // 2 + 3 + 3.
    const __m256i r = _mm256_blend_epi32(
        _mm256_blend_epi32(_mm256_permutevar8x32_epi32(v[0], pick[0][0]),
                           _mm256_permutevar8x32_epi32(v[1], pick[0][1]), 0x38),
        _mm256_permutevar8x32_epi32(v[2], pick[0][2]), 0xc0);
    const __m256i g = _mm256_blend_epi32(
        _mm256_blend_epi32(_mm256_permutevar8x32_epi32(v[0], pick[1][0]),
                           _mm256_permutevar8x32_epi32(v[1], pick[1][1]), 0x18),
        _mm256_permutevar8x32_epi32(v[2], pick[1][2]), 0xe0);
    const __m256i b = _mm256_blend_epi32(
        _mm256_blend_epi32(_mm256_permutevar8x32_epi32(v[0], pick[2][0]),
                           _mm256_permutevar8x32_epi32(v[1], pick[2][1]), 0x1c),
        _mm256_permutevar8x32_epi32(v[2], pick[2][2]), 0xe0);
    const __m256i planes3[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
      // Saturating pack: the clamp to int16 comes for free.
      const __m256i packed = _mm256_permute4x64_epi64(
          _mm256_packs_epi32(planes3[c], planes3[c]), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(p[c] + x),
                       _mm256_castsi256_si128(packed));
    }
  }
  for (; x < n; ++x)
    for (int c = 0; c < 3; ++c)
      p[c][x] = clamp_i16((sum[x * 3 + c] + ((1 << kShift) >> 1)) >> kShift);
}
#endif

template <int kShift>
void split_sums(const int32_t *sum, int n, int ch, int16_t *planes,
                size_t len) {
  switch (ch) {
  case 1:
    return split_sums_plain<1, kShift>(sum, n, planes, len);
  case 2:
    return split_sums_plain<2, kShift>(sum, n, planes, len);
  case 3:
#if defined(__x86_64__) && defined(__GNUC__)
    if (kHaveAvx2)
      return split_sums_rgb_avx2<kShift>(sum, n, planes, len);
#endif
    return split_sums_plain<3, kShift>(sum, n, planes, len);
  default:
    return split_sums_plain<4, kShift>(sum, n, planes, len);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Three planes of final sums (scaled by 2^20) to interleaved bytes, eight
// pixels at a time: saturating packs clamp as clamp_u8 does. Returns the
// pixels done; each store writes four bytes past its pixels, so the last
// few are left to the caller.
PG_KERNEL("avx2") __m256i final_sums(const int32_t *p, __m256i round) {
  return _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)),
                       round),
      20);
}

__attribute__((target("avx2"))) int pack_rgb_avx2(const int32_t *sums, int n,
                                                  uint8_t *out) {
  const __m256i round = _mm256_set1_epi32(1 << 19);
  // Within each half: r0-3 g0-3 b0-3 b0-3 to r0 g0 b0 r1 ... b3.
  const __m256i order =
      _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1, 0,
                       4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
  const int32_t *r = sums, *g = sums + n,
                *b = sums + 2 * static_cast<size_t>(n);
  int x = 0;
  for (; x + 10 <= n; x += 8) {
    const __m256i rg =
        _mm256_packs_epi32(final_sums(r + x, round), final_sums(g + x, round));
    const __m256i bv = final_sums(b + x, round);
    const __m256i bb = _mm256_packs_epi32(bv, bv);
    const __m256i px = _mm256_shuffle_epi8(_mm256_packus_epi16(rg, bb), order);
    uint8_t *o = out + 3 * static_cast<size_t>(x);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o),
                     _mm256_castsi256_si128(px));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 12),
                     _mm256_extracti128_si256(px, 1));
  }
  return x;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Four planes of premultiplied final sums to unpremultiplied RGBA bytes,
// eight pixels at a time, with the scalar loop's float operations in the
// same order (a multiply, then an add: no fused multiply-add), so the bytes
// are the same. Returns the pixels done.
__attribute__((target("avx2"))) int
unpremultiply_rgba_avx2(const int32_t *sums, int n, uint8_t *out) {
  const size_t len = static_cast<size_t>(n);
  const __m256i round = _mm256_set1_epi32(1 << 19);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i top = _mm256_set1_epi32(255);
  const __m256 k255 = _mm256_set1_ps(255.0f);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 fzero = _mm256_setzero_ps();
  // Within each half: r0-3 g0-3 b0-3 a0-3 to r0 g0 b0 a0 r1 ... a3.
  const __m256i order =
      _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0,
                       4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256i av = _mm256_loadu_si256(
        reinterpret_cast<const __m256i *>(sums + 3 * len + x));
    const __m256i alpha = _mm256_min_epi32(
        _mm256_max_epi32(final_sums(sums + 3 * len + x, round), zero), top);
    const __m256i clear = _mm256_cmpeq_epi32(alpha, zero);
    const __m256 inv =
        _mm256_and_ps(_mm256_div_ps(k255, _mm256_cvtepi32_ps(av)),
                      _mm256_castsi256_ps(_mm256_cmpgt_epi32(av, zero)));
    __m256i c[3];
    for (int i = 0; i < 3; ++i) {
      const __m256 v = _mm256_cvtepi32_ps(_mm256_loadu_si256(
          reinterpret_cast<const __m256i *>(sums + i * len + x)));
      const __m256 u = _mm256_min_ps(
          _mm256_max_ps(_mm256_add_ps(_mm256_mul_ps(v, inv), half), fzero),
          k255);
      c[i] = _mm256_andnot_si256(clear, _mm256_cvttps_epi32(u));
    }
    const __m256i px = _mm256_shuffle_epi8(
        _mm256_packus_epi16(_mm256_packs_epi32(c[0], c[1]),
                            _mm256_packs_epi32(c[2], alpha)),
        order);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * x), px);
  }
  return x;
}
#endif

// Horizontal sums (planes, scaled by 2^20) to one interleaved row with 6
// fraction bits, for the vertical pass that follows.
void join_sums(const int32_t *sum, int n, int ch, int16_t *row) {
  for (int c = 0; c < ch; ++c)
    for (int x = 0; x < n; ++x)
      row[x * ch + c] =
          clamp_i16((sum[static_cast<size_t>(c) * n + x] + (1 << 13)) >> 14);
}

// Largest number of output rows that one source row feeds: the
// accumulator rows the vertical pass keeps open at once.
int open_rows(const FilterAxis &v, int n_in) {
  const size_t n_out = v.start.size();
  size_t lo = 0, hi = 0;
  int most = 1;
  for (int y = 0; y < n_in; ++y) {
    while (hi < n_out && v.start[hi] <= y)
      ++hi;
    while (lo < hi && v.start[lo] + v.taps <= y)
      ++lo;
    most = std::max(most, static_cast<int>(hi - lo));
  }
  return most;
}

// How the work is laid out. Filtering vertically first suits shrinking:
// the wide source rows get the cheap, fully vectorised pass and only the
// few rows it leaves get the horizontal one. Enlarging, or making an image
// far taller than wide, goes the other way round.
// Source rows the accumulators take at once.
constexpr int kGroup = 4;

// Finished rows kept for a sink that takes them all: the row it is handed
// and the two before it, which a 3x3 mask needs, and the one being filled.
constexpr int kSinkRows = 4;

// Rows the decoder may write into the ring at once (see Resampler::direct_).
constexpr int kDirectRows = 16;

// Rows handed to the filter at a time, and batches queued for its thread.
constexpr size_t kBatchBytes = 256 * 1024;
constexpr size_t kMaxQueued = 3;

struct Layout {
  bool h_first = false;
  bool ring = true; // ring of rows, else accumulator rows
  int slots = 1;
  uint64_t bytes = 0;
  double cost = 0; // multiply-adds per channel, or their equivalent
};

Layout layout(const FilterAxis &hx, const FilterAxis &vy, int in_w, int in_h,
              int ch, int out_w, int out_h) {
  const bool alpha = ch == 2 || ch == 4;
  const int open = open_rows(vy, in_h);
  // Batches of source rows: the one being filled, those queued, the one
  // being filtered.
  const uint64_t batches =
      (kMaxQueued + 2) *
      std::max<uint64_t>(kBatchBytes, static_cast<uint64_t>(in_w) * ch);
  const uint64_t fixed = batches +
                         static_cast<uint64_t>(in_w + hx.stride) * ch * 2 +
                         static_cast<uint64_t>(out_w) * ch * 4 +
                         hx.start.size() * (hx.stride * 2 + sizeof(int)) +
                         vy.start.size() * (vy.stride * 2 + sizeof(int));
  auto fill = [&](bool h_first) {
    Layout l;
    l.h_first = h_first;
    const uint64_t row = static_cast<uint64_t>(h_first ? out_w : in_w) * ch;
    const uint64_t sample = (h_first || alpha) ? 2 : 1;
    const uint64_t ring = static_cast<uint64_t>(vy.taps) * row * sample;
    const uint64_t acc = static_cast<uint64_t>(open) * row * 4;
    l.ring = ring <= acc;
    l.slots = l.ring ? vy.taps : open;
    l.bytes = fixed + (l.ring ? ring + row * 4 : acc + kGroup * row * 2);
    return l;
  };
  const Layout v = fill(false), h = fill(true);
  // Multiply-adds per channel. Timed over both layouts and a grid of
  // scales (a tenth to three times, each axis, three and four channels):
  // with the vector kernels a horizontal one costs about what a vertical
  // one does, and splitting an opaque source row into planes for a
  // horizontal pass first costs about twelve per sample, where the
  // vertical pass takes the row's bytes as they are. So opaque images go
  // vertical first unless they are made far wider.
  const double ht = hx.stride, vt = vy.taps;
  const double split = alpha ? 0.0 : 12.0 * in_h * in_w;
  const double cost_v = double(out_h) * vt * in_w + double(out_h) * out_w * ht;
  const double cost_h =
      double(in_h) * out_w * ht + double(out_h) * vt * out_w + split;
  Layout v_cost = v, h_cost = h;
  v_cost.cost = cost_v;
  h_cost.cost = cost_h;
  const bool v_fits = v.bytes <= kMaxFilterBytes;
  const bool h_fits = h.bytes <= kMaxFilterBytes;
  if (v_fits != h_fits)
    return v_fits ? v_cost : h_cost;
  return cost_h < cost_v ? h_cost : v_cost;
}

Failure too_big(uint64_t bytes) {
  return Failure(kBadArguments,
                 "the resize would take " + std::to_string(bytes >> 20) +
                     " MB of filter memory, over the limit of " +
                     std::to_string(kMaxFilterBytes >> 20) + " MB");
}

// Smaller sources are filtered on the decoder's thread: a second one would
// hardly pay for itself.
constexpr uint64_t kThreadPixels = 1u << 20;
// Narrower bands would spend too much on the source columns that
// neighbouring bands share, and on handing rows over.
constexpr int kMinBandWidth = 64;
// More filtering threads than it takes to keep up with the decoder only
// cost time handing batches round: decoders here hand over a source pixel
// every 3 ns or more, and a multiply-add of the filter (or the equivalent
// in the layout's cost) takes about 0.16 ns, both measured on one core.
constexpr double kNsPerPixel = 3.0;
constexpr double kNsPerMac = 0.16;

#if defined(__x86_64__) && defined(__GNUC__)
// sum = the rows' weighted sum, kPairs pairs of rows (up to sixteen rows)
// in one pass over the block: the sums are stored once instead of being
// cleared and then added to by each step of eight, four and two rows.
// `add` takes the sums already there (the rows past the first sixteen).
template <int kPairs, typename T>
__attribute__((target("avx2"))) void
vsums_avx2(int32_t *sum, const T *const *ra, const T *const *rb,
           const int32_t *wa, const int32_t *wb, bool add, size_t n) {
  // The weight pairs as plain integers, broadcast where they are used:
  // no array of vectors that the Windows compiler might spill unaligned.
  int32_t w[kPairs];
  for (int p = 0; p < kPairs; ++p)
    w[p] = static_cast<int32_t>((static_cast<uint32_t>(wb[p]) << 16) |
                                (static_cast<uint32_t>(wa[p]) & 0xffff));
  size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    __m256i *d = reinterpret_cast<__m256i *>(sum + x);
    __m256i s = madd_pair(ra[0] + x, rb[0] + x, _mm256_set1_epi32(w[0]));
    for (int p = 1; p < kPairs; ++p)
      s = _mm256_add_epi32(
          s, madd_pair(ra[p] + x, rb[p] + x, _mm256_set1_epi32(w[p])));
    if (add)
      s = _mm256_add_epi32(s, _mm256_loadu_si256(d));
    _mm256_storeu_si256(d, s);
  }
  for (; x < n; ++x) {
    int32_t v = add ? sum[x] : 0;
    for (int p = 0; p < kPairs; ++p)
      v += wa[p] * ra[p][x] + wb[p] * rb[p][x];
    sum[x] = v;
  }
}

// The same for any number of rows, sixteen at a time, from sample x0 of
// each row on.
template <typename T>
__attribute__((target("avx2"))) void
vsums_any_avx2(int32_t *sum, const T *const *rows, const int32_t *weights,
               size_t m, size_t x0, size_t n) {
  if (m == 0) {
    std::fill_n(sum, n, 0);
    return;
  }
  for (size_t k0 = 0; k0 < m; k0 += 16) {
    const size_t km = std::min<size_t>(16, m - k0);
    const int pairs = static_cast<int>((km + 1) / 2);
    const T *ra[8], *rb[8];
    int32_t wa[8], wb[8];
    for (int p = 0; p < pairs; ++p) {
      const size_t a = k0 + 2 * static_cast<size_t>(p);
      const bool lone = a + 1 >= k0 + km; // an odd row pairs with itself
      ra[p] = rows[a] + x0;
      rb[p] = rows[lone ? a : a + 1] + x0;
      wa[p] = weights[a];
      wb[p] = lone ? 0 : weights[a + 1];
    }
    const bool add = k0 > 0;
    using Sums = void (*)(int32_t *, const T *const *, const T *const *,
                          const int32_t *, const int32_t *, bool, size_t);
    static constexpr Sums kByPairs[8] = {
        vsums_avx2<1, T>, vsums_avx2<2, T>, vsums_avx2<3, T>, vsums_avx2<4, T>,
        vsums_avx2<5, T>, vsums_avx2<6, T>, vsums_avx2<7, T>, vsums_avx2<8, T>};
    kByPairs[pairs - 1](sum, ra, rb, wa, wb, add, n);
  }
}
#endif

// Sums of the vertical filter over a ring of rows, a block of samples at a
// time so that the sums stay in the first-level cache.
// `block(x0, n)` is called with each block's sums while they are in that
// cache. A block is a whole number of pixels of every channel count.
template <typename T, typename Block>
void ring_sums(const T *ring, size_t row_len, int slots, int start,
               const int16_t *w, int taps, int32_t *sum, Block block) {
  // The rows with a weight, in order.
  std::vector<const T *> rows;
  std::vector<int32_t> weights;
  for (int k = 0; k < taps; ++k)
    if (w[k] != 0) {
      rows.push_back(ring + static_cast<size_t>((start + k) % slots) * row_len);
      weights.push_back(w[k]);
    }
  const size_t m = rows.size();
  constexpr size_t kBlock = 2016; // 8-pixel groups of 3 and 4 channels
  const T *r[8];
  for (size_t x0 = 0; x0 < row_len; x0 += kBlock) {
    const size_t n = std::min(kBlock, row_len - x0);
    int32_t *s = sum + x0;
#if defined(__x86_64__) && defined(__GNUC__)
    // Rows of bytes only: on 16-bit samples (alpha, or the horizontal pass
    // first) the pairs' unpacking costs more than the stores it saves, and
    // the steps of eight rows below run faster (RGBA PNG at 1920 px: 12%).
    if (std::is_same<T, uint8_t>::value && kHaveAvx2) {
      vsums_any_avx2(s, rows.data(), weights.data(), m, x0, n);
      block(x0, n);
      continue;
    }
#endif
    std::fill_n(s, n, 0);
    size_t k = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (kHaveAvx2)
      for (; k + 8 <= m; k += 8) {
        for (int i = 0; i < 8; ++i)
          r[i] = rows[k + static_cast<size_t>(i)] + x0;
        vmac8_avx2(s, r, &weights[k], n);
      }
#endif
    for (; k + 4 <= m; k += 4) {
      for (int i = 0; i < 4; ++i)
        r[i] = rows[k + static_cast<size_t>(i)] + x0;
      vmac4(s, r, &weights[k], n);
    }
    if (k + 2 <= m) {
      vmac2(s, rows[k] + x0, weights[k], rows[k + 1] + x0, weights[k + 1], n);
      k += 2;
    }
    if (k < m)
      vmac(s, rows[k] + x0, weights[k], n);
    block(x0, n);
  }
}

} // namespace

bool kernel_available(HKernel k) {
  switch (k) {
  case HKernel::Plain:
    return true;
#if defined(__x86_64__) && defined(__GNUC__)
  case HKernel::Sse41:
    return kHaveSse41;
  case HKernel::Avx2:
    return kHaveAvx2;
#endif
  default:
    return false;
  }
}

void filter_row_with(HKernel k, const int16_t *in, const FilterAxis &ax,
                     int n_out, int32_t *out) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (k == HKernel::Avx2 && kHaveAvx2)
    return filter_row_avx2(in, ax, n_out, out);
  if (k == HKernel::Sse41 && kHaveSse41)
    return filter_row_sse41(in, ax, n_out, out);
#endif
  (void)k;
  filter_row_plain(in, ax, 0, n_out, out);
}

// Without weights: the taps and where each output starts, all that the
// layout needs, for a fraction of the work.
static FilterAxis filter_axis(int n_in, int n_out, double extent,
                              bool with_weights) {
  FilterAxis ax;
  const double scale = (extent > 0 ? extent : n_in) / n_out;
  const double fscale = std::max(scale, 1.0);
  const double support = 3.0 * fscale;
  const int full = static_cast<int>(std::ceil(2.0 * support)) + 1;
  ax.taps = std::min(full, n_in);
  ax.stride = (ax.taps + 7) / 8 * 8;
  ax.start.resize(static_cast<size_t>(n_out));
  if (with_weights)
    ax.weights.assign(static_cast<size_t>(n_out) * ax.stride, 0);
  std::vector<double> w(static_cast<size_t>(ax.taps));
  struct Turn {
    double cos, sin;
  };
  const Turn step1 = {std::cos(M_PI / fscale), std::sin(M_PI / fscale)};
  const Turn step3 = {std::cos(M_PI / fscale / 3.0),
                      std::sin(M_PI / fscale / 3.0)};
  for (int i = 0; i < n_out; ++i) {
    const double center = (i + 0.5) * scale - 0.5;
    const int lo = static_cast<int>(std::floor(center - support)) + 1;
    const int start = std::max(0, std::min(lo, n_in - ax.taps));
    ax.start[static_cast<size_t>(i)] = start;
    if (!with_weights)
      continue;
    std::fill(w.begin(), w.end(), 0.0);
    double sum = 0.0;
    // sin(pi t) and sin(pi t / 3) at t = (j - center) / fscale step by a
    // fixed angle from tap to tap: one pair of sines per output, then
    // rotations, instead of two sines a tap.
    const double a0 = M_PI * (lo - center) / fscale;
    double s1 = std::sin(a0), c1 = std::cos(a0);
    double s3 = std::sin(a0 / 3.0), c3 = std::cos(a0 / 3.0);
    for (int j = lo; j < lo + full; ++j) {
      const double t = (j - center) / fscale;
      const double at = std::fabs(t);
      double v;
      if (at < 1e-9)
        v = 1.0;
      else if (at >= 3.0)
        v = 0.0;
      else
        v = 3.0 * s1 * s3 / (M_PI * M_PI * t * t);
      const double n1 = s1 * step1.cos + c1 * step1.sin;
      c1 = c1 * step1.cos - s1 * step1.sin;
      s1 = n1;
      const double n3 = s3 * step3.cos + c3 * step3.sin;
      c3 = c3 * step3.cos - s3 * step3.sin;
      s3 = n3;
      const int jj = std::max(0, std::min(j, n_in - 1));
      w[static_cast<size_t>(jj - start)] += v;
      sum += v;
    }
    int16_t *q = &ax.weights[static_cast<size_t>(i) * ax.stride];
    int total = 0, biggest = 0;
    for (int k = 0; k < ax.taps; ++k) {
      q[k] = static_cast<int16_t>(
          std::lround(w[static_cast<size_t>(k)] / sum * 16384.0));
      total += q[k];
      if (q[k] > q[biggest])
        biggest = k;
    }
    q[biggest] = static_cast<int16_t>(q[biggest] + (16384 - total));
  }
  return ax;
}

FilterAxis make_filter_axis(int n_in, int n_out, double extent) {
  return filter_axis(n_in, n_out, extent, true);
}

uint64_t resampler_working_bytes(int in_width, int in_height, int channels,
                                 int out_width, int out_height) {
  // The weights take about as much as the rows; bail out on sizes whose
  // weights alone would pass the limit before making them.
  const uint64_t taps_x = static_cast<uint64_t>(in_width) / out_width * 6 + 8;
  const uint64_t taps_y = static_cast<uint64_t>(in_height) / out_height * 6 + 8;
  const uint64_t weights = static_cast<uint64_t>(out_width) * taps_x * 2 +
                           static_cast<uint64_t>(out_height) * taps_y * 2;
  if (weights > kMaxFilterBytes)
    return weights;
  const FilterAxis hx = filter_axis(in_width, out_width, 0, false);
  const FilterAxis vy = filter_axis(in_height, out_height, 0, false);
  return layout(hx, vy, in_width, in_height, channels, out_width, out_height)
      .bytes;
}

Resampler::Resampler(int in_width, int in_height, int channels, int out_width,
                     int out_height, Threads threads, double extent_w,
                     double extent_h, int workers)
    : in_w_(in_width), in_h_(in_height), ch_(channels), out_w_(out_width),
      out_h_(out_height), alpha_(channels == 2 || channels == 4) {
  const uint64_t taps_x = static_cast<uint64_t>(in_w_) / out_w_ * 6 + 8;
  const uint64_t taps_y = static_cast<uint64_t>(in_h_) / out_h_ * 6 + 8;
  const uint64_t weights = static_cast<uint64_t>(out_w_) * taps_x * 2 +
                           static_cast<uint64_t>(out_h_) * taps_y * 2;
  if (weights > kMaxFilterBytes)
    throw too_big(weights);
  const FilterAxis hx = make_filter_axis(in_w_, out_w_, extent_w);
  vy_ = make_filter_axis(in_h_, out_h_, extent_h);
  const Layout l = layout(hx, vy_, in_w_, in_h_, ch_, out_w_, out_h_);
  if (l.bytes > kMaxFilterBytes)
    throw too_big(l.bytes);
  h_first_ = l.h_first;
  ring_mode_ = l.ring;
  slots_ = l.slots;
  row_len_ = static_cast<size_t>(in_w_) * ch_;
  wide_ = h_first_ || alpha_;

  // How many threads filter: none for small images, where a second one
  // would hardly pay for itself; otherwise all but the decoder's, each
  // with a band at least kMinBandWidth output columns wide.
  const uint64_t pixels = static_cast<uint64_t>(in_w_) * in_h_;
  int n = 0;
  if (threads == Threads::Auto) {
    if (workers > 0)
      n = workers;
    else if (environment().threads > 1 && pixels >= kThreadPixels)
      n = static_cast<int>(std::min<double>(
          environment().threads - 1,
          std::ceil(kNsPerMac * l.cost * ch_ / (kNsPerPixel * pixels))));
    if (n > 0)
      n = std::max(1, std::min(n, out_w_ / kMinBandWidth));
  }
  const int bands = std::max(1, n);
  for (int k = 0; k < bands; ++k) {
    std::unique_ptr<Band> b(new Band);
    b->ox0 = static_cast<int>(static_cast<int64_t>(out_w_) * k / bands);
    const int ox1 =
        static_cast<int>(static_cast<int64_t>(out_w_) * (k + 1) / bands);
    b->out_w = ox1 - b->ox0;
    b->ix0 = hx.start[static_cast<size_t>(b->ox0)];
    b->in_w = hx.start[static_cast<size_t>(ox1 - 1)] + hx.taps - b->ix0;
    b->hx.taps = hx.taps;
    b->hx.stride = hx.stride;
    b->hx.start.assign(hx.start.begin() + b->ox0, hx.start.begin() + ox1);
    for (int &s : b->hx.start)
      s -= b->ix0;
    b->hx.weights.assign(
        hx.weights.begin() + static_cast<ptrdiff_t>(b->ox0) * hx.stride,
        hx.weights.begin() + static_cast<ptrdiff_t>(ox1) * hx.stride);
    b->vlen = static_cast<size_t>(h_first_ ? b->out_w : b->in_w) * ch_;
    if (ring_mode_) {
      (wide_ ? b->ring16.resize(static_cast<size_t>(slots_) * b->vlen)
             : b->ring8.resize(static_cast<size_t>(slots_) * b->vlen));
      b->vsum.resize(b->vlen);
    } else {
      b->acc.resize(static_cast<size_t>(slots_) * b->vlen);
      if (wide_)
        b->group16.resize(kGroup * b->vlen);
    }
    b->plane_len =
        static_cast<size_t>(b->in_w) + static_cast<size_t>(hx.stride);
    b->planes.assign(b->plane_len * ch_, 0);
    b->hsum.resize(static_cast<size_t>(ch_) * b->out_w);
    bands_.push_back(std::move(b));
  }
  out_.width = out_w_;
  out_.height = out_h_;
  out_.channels = ch_;

  batch_rows_ = static_cast<int>(std::max<size_t>(
      1, std::min<size_t>(static_cast<size_t>(in_h_),
                          kBatchBytes / std::max<size_t>(1, row_len_))));
  threaded_ = n > 0;
  // Filtered on this thread, bytes as they come, one band of every column:
  // the decoder writes straight into the ring, a few rows past the taps
  // so that a call's rows never overwrite one still needed. That saves
  // copying every source row, and the batch.
  Band &first = *bands_.front();
  direct_ = !threaded_ && ring_mode_ && !wide_ && first.ix0 == 0 &&
            first.vlen == row_len_;
  if (direct_) {
    slots_ += kDirectRows;
    first.ring8.resize(static_cast<size_t>(slots_) * first.vlen);
    return;
  }
  current_.bytes.resize(static_cast<size_t>(batch_rows_) * row_len_);
  if (!threaded_)
    return;
  try {
    for (auto &b : bands_)
      b->thread = std::thread(&Resampler::worker, this, std::ref(*b));
  } catch (...) {
    // No destructor runs for a constructor that throws: stop the threads
    // already started here.
    {
      std::lock_guard<std::mutex> lock(mu_);
      abandon_ = true;
      closing_ = true;
    }
    cv_.notify_all();
    for (auto &b : bands_)
      if (b->thread.joinable())
        b->thread.join();
    throw;
  }
}

Resampler::~Resampler() {
  if (!threaded_)
    return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    abandon_ = true;
    closing_ = true;
  }
  cv_.notify_all();
  for (auto &b : bands_)
    if (b->thread.joinable())
      b->thread.join();
}

void Resampler::set_row_sink(RowSink sink, bool rows_only) {
  sink_ = std::move(sink);
  // Rows are handed on as each is finished only on the caller's thread;
  // bands on threads of their own finish theirs out of step.
  window_ = rows_only && sink_ && !threaded_ ? std::min(out_h_, kSinkRows) : 0;
}

void Resampler::allocate_output() {
  if (!out_.pixels.empty())
    return;
  const size_t rows = static_cast<size_t>(window_ > 0 ? window_ : out_h_);
  const size_t out_bytes = static_cast<size_t>(out_w_) * ch_ * rows;
  out_.pixels.reserve(out_bytes);
  prefer_large_pages(out_.pixels.data(), out_bytes);
  out_.pixels.resize(out_bytes);
}

uint8_t *Resampler::row_space(int &rows) {
  allocate_output();
  if (direct_) {
    Band &b = *bands_.front();
    const int slot = b.rows_in % slots_;
    rows = std::max(0, std::min({rows, kDirectRows, slots_ - slot}));
    return &b.ring8[static_cast<size_t>(slot) * b.vlen];
  }
  rows = std::max(0, std::min(rows, batch_rows_ - current_.rows));
  return current_.bytes.data() + static_cast<size_t>(current_.rows) * row_len_;
}

void Resampler::push_row(const uint8_t *row) {
  int one = 1;
  std::memcpy(row_space(one), row, row_len_);
  push_written(1);
}

void Resampler::push_written(int rows) {
  allocate_output();
  if (direct_) {
    Band &b = *bands_.front();
    for (int i = 0; i < rows; ++i)
      take_row(b, &b.ring8[static_cast<size_t>(b.rows_in % slots_) * b.vlen]);
    b.published = b.next_out;
    deliver();
    return;
  }
  current_.rows += std::max(0, rows);
  if (current_.rows >= batch_rows_)
    flush();
}

void Resampler::flush() {
  if (current_.rows == 0)
    return;
  if (!threaded_) {
    Band &b = *bands_.front();
    process(b, current_.bytes.data(), current_.rows);
    current_.rows = 0;
    b.published = b.next_out;
    deliver();
    return;
  }
  Batch next;
  {
    std::unique_lock<std::mutex> lock(mu_);
    // The batches not yet taken by every band, and one being filtered.
    cv_.wait(lock, [this] { return queue_.size() <= kMaxQueued; });
    current_.pending = static_cast<int>(bands_.size());
    queue_.push_back(std::move(current_));
    if (!free_.empty()) {
      next = std::move(free_.back());
      free_.pop_back();
    }
  }
  cv_.notify_all();
  if (next.bytes.empty())
    next.bytes.resize(static_cast<size_t>(batch_rows_) * row_len_);
  next.rows = 0;
  current_ = std::move(next);
}

void Resampler::fail() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!error_)
    error_ = std::current_exception();
  failed_ = true;
}

void Resampler::worker(Band &b) {
  for (;;) {
    Batch *batch;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] {
        return abandon_ || closing_ ||
               b.next_batch < queue_first_ + queue_.size();
      });
      if (abandon_ || b.next_batch >= queue_first_ + queue_.size())
        return; // closing, with every batch taken
      batch = &queue_[static_cast<size_t>(b.next_batch - queue_first_)];
    }
    if (!failed_) {
      try {
        process(b, batch->bytes.data(), batch->rows);
      } catch (...) {
        fail();
      }
    }
    bool freed = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++b.next_batch;
      b.published = b.next_out;
      --batch->pending;
      while (!queue_.empty() && queue_.front().pending == 0) {
        queue_.front().rows = 0;
        free_.push_back(std::move(queue_.front()));
        queue_.pop_front();
        ++queue_first_;
        freed = true;
      }
    }
    if (freed) // room for the decoder's next batch
      cv_.notify_all();
    if (!failed_) {
      try {
        deliver();
      } catch (...) {
        fail();
      }
    }
  }
}

void Resampler::deliver() {
  // One thread at a time, so that the rows reach the sink in order. A band
  // that finds another delivering leaves its rows to that one rather than
  // wait; should they miss each other, the next batch or finish() takes
  // them.
  std::unique_lock<std::mutex> order(sink_mu_, std::try_to_lock);
  if (!order.owns_lock()) {
    more_ = true;
    return;
  }
  do {
    more_ = false;
    int ready;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ready = out_h_;
      for (const auto &b : bands_)
        ready = std::min(ready, b->published);
    }
    for (; sunk_ < ready; ++sunk_)
      if (sink_)
        sink_(out_, sunk_);
  } while (more_);
}

void Resampler::process(Band &b, const uint8_t *rows, int n) {
  for (int i = 0; i < n; ++i)
    take_row(b, rows + static_cast<size_t>(i) * row_len_);
  if (b.grouped > 0) // the batch is about to be reused
    accumulate_group(b);
}

void Resampler::accumulate_group(Band &b) {
  const int n = b.grouped;
  const int y1 = b.group_y0 + n - 1;
  const size_t vlen = b.vlen;
  b.grouped = 0;
  // The output rows that start here open with a cleared accumulator.
  while (b.open_end < out_h_ &&
         vy_.start[static_cast<size_t>(b.open_end)] <= y1) {
    std::fill_n(&b.acc[static_cast<size_t>(b.open_end % slots_) * vlen], vlen,
                0);
    ++b.open_end;
  }
  for (int o = b.next_out; o < b.open_end; ++o) {
    const int start = vy_.start[static_cast<size_t>(o)];
    const int16_t *w = &vy_.weights[static_cast<size_t>(o) * vy_.stride];
    const uint8_t *bytes[kGroup];
    const int16_t *wide[kGroup];
    int32_t weights[kGroup];
    int m = 0;
    for (int i = 0; i < n; ++i) {
      const int k = b.group_y0 + i - start;
      if (k < 0 || k >= vy_.taps || w[k] == 0)
        continue;
      bytes[m] = b.group8[static_cast<size_t>(i)];
      wide[m] = wide_ ? &b.group16[static_cast<size_t>(i) * vlen] : nullptr;
      weights[m] = w[k];
      ++m;
    }
    int32_t *acc = &b.acc[static_cast<size_t>(o % slots_) * vlen];
    int i = 0;
    if (m == 4) {
      if (wide_)
        vmac4(acc, wide, weights, vlen);
      else
        vmac4(acc, bytes, weights, vlen);
      i = 4;
    }
    for (; i + 2 <= m; i += 2) {
      if (wide_)
        vmac2(acc, wide[i], weights[i], wide[i + 1], weights[i + 1], vlen);
      else
        vmac2(acc, bytes[i], weights[i], bytes[i + 1], weights[i + 1], vlen);
    }
    if (i < m) {
      if (wide_)
        vmac(acc, wide[i], weights[i], vlen);
      else
        vmac(acc, bytes[i], weights[i], vlen);
    }
  }
}

void Resampler::take_row(Band &b, const uint8_t *row) {
  if (b.rows_in >= in_h_)
    return;
  const int y = b.rows_in++;
  // The band's part of the row.
  row += static_cast<size_t>(b.ix0) * ch_;
  // The row as the vertical pass takes it: bytes as they are, or samples
  // with 6 fraction bits (premultiplied, or filtered horizontally first).
  int16_t *wide = nullptr;
  if (wide_)
    wide = ring_mode_ ? &b.ring16[static_cast<size_t>(y % slots_) * b.vlen]
                      : &b.group16[static_cast<size_t>(b.grouped) * b.vlen];
  if (h_first_) {
    split_row(row, b.in_w, ch_, b.planes.data(), b.plane_len);
    for (int c = 0; c < ch_; ++c)
      filter_row(&b.planes[b.plane_len * c], b.hx, b.out_w,
                 &b.hsum[static_cast<size_t>(c) * b.out_w]);
    join_sums(b.hsum.data(), b.out_w, ch_, wide);
  } else if (alpha_) {
    if (ch_ == 2)
      premultiply<2>(row, b.in_w, wide);
    else
      premultiply<4>(row, b.in_w, wide);
  } else if (ring_mode_) {
    uint8_t *slot = &b.ring8[static_cast<size_t>(y % slots_) * b.vlen];
    if (slot != row) // already there when the decoder wrote into the ring
      std::memcpy(slot, row, b.vlen);
  }
  if (!ring_mode_) {
    // Into the group; it goes to the accumulators when full, and before an
    // output row is due. Opaque rows stay where they are, in the batch
    // being processed, which outlives the group.
    if (b.grouped == 0)
      b.group_y0 = y;
    b.group8[static_cast<size_t>(b.grouped)] = row;
    ++b.grouped;
    if (b.grouped == kGroup ||
        (b.next_out < out_h_ &&
         vy_.start[static_cast<size_t>(b.next_out)] + vy_.taps <= b.rows_in))
      accumulate_group(b);
  }
  while (b.next_out < out_h_ &&
         vy_.start[static_cast<size_t>(b.next_out)] + vy_.taps <= b.rows_in) {
    emit(b, b.next_out);
    ++b.next_out;
    if (window_ > 0) { // before the window's next row overwrites one
      b.published = b.next_out;
      deliver();
    }
  }
}

void Resampler::emit(Band &b, int y) {
  const int ch = ch_;
  const int n = b.out_w;
  // Bytes enter the vertical pass with no fraction bits, premultiplied
  // samples with 6; a vertical pass first leaves interleaved sums that the
  // horizontal one takes as planes.
  auto split = [&](const int32_t *sum, size_t x0, size_t len) {
    const int px = static_cast<int>(len) / ch;
    int16_t *planes = b.planes.data() + x0 / static_cast<size_t>(ch);
    if (alpha_)
      split_sums<14>(sum + x0, px, ch, planes, b.plane_len);
    else
      split_sums<8>(sum + x0, px, ch, planes, b.plane_len);
  };
  const int32_t *sum;
  if (ring_mode_) {
    const int start = vy_.start[static_cast<size_t>(y)];
    const int16_t *w = &vy_.weights[static_cast<size_t>(y) * vy_.stride];
    int32_t *vsum = b.vsum.data();
    auto block = [&](size_t x0, size_t len) {
      if (!h_first_)
        split(vsum, x0, len);
    };
    if (wide_)
      ring_sums(b.ring16.data(), b.vlen, slots_, start, w, vy_.taps, vsum,
                block);
    else
      ring_sums(b.ring8.data(), b.vlen, slots_, start, w, vy_.taps, vsum,
                block);
    sum = vsum;
  } else {
    sum = &b.acc[static_cast<size_t>(y % slots_) * b.vlen];
    if (!h_first_)
      split(sum, 0, b.vlen);
  }
  // Final sums, scaled by 2^20: sample (x, c) at sums[c * cs + x * xs].
  const int32_t *sums = sum;
  size_t cs = 1, xs = static_cast<size_t>(ch);
  if (!h_first_) {
    for (int c = 0; c < ch; ++c)
      filter_row(&b.planes[b.plane_len * c], b.hx, n,
                 &b.hsum[static_cast<size_t>(c) * n]);
    sums = b.hsum.data();
    cs = static_cast<size_t>(n);
    xs = 1;
  }
  uint8_t *out =
      out_.row(window_ > 0 ? y % window_ : y) + static_cast<size_t>(b.ox0) * ch;
  if (!alpha_) {
    int x0 = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (ch == 3 && xs == 1 && kHaveAvx2)
      x0 = pack_rgb_avx2(sums, n, out);
#endif
    for (int c = 0; c < ch; ++c) {
      const int32_t *a = sums + c * cs;
      for (int x = x0; x < n; ++x)
        out[x * ch + c] = clamp_u8((a[x * xs] + (1 << 19)) >> 20);
    }
    return;
  }
  const int a_ch = ch - 1;
  const int32_t *aa = sums + a_ch * cs;
  int x0 = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (ch == 4 && xs == 1 && kHaveAvx2)
    x0 = unpremultiply_rgba_avx2(sums, n, out);
#endif
  for (int x = x0; x < n; ++x) {
    const int32_t av = aa[x * xs];
    const int alpha = clamp_u8((av + (1 << 19)) >> 20);
    out[x * ch + a_ch] = static_cast<uint8_t>(alpha);
    const float inv = av > 0 ? 255.0f / static_cast<float>(av) : 0.0f;
    for (int c = 0; c < a_ch; ++c) {
      const float v = static_cast<float>(sums[c * cs + x * xs]);
      const float u = std::min(std::max(v * inv + 0.5f, 0.0f), 255.0f);
      out[x * ch + c] = alpha == 0 ? 0 : static_cast<uint8_t>(u);
    }
  }
}

Image Resampler::finish() {
  flush();
  if (threaded_) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closing_ = true;
    }
    cv_.notify_all();
    for (auto &b : bands_)
      b->thread.join();
  }
  if (error_)
    std::rethrow_exception(error_);
  for (const auto &b : bands_)
    if (b->rows_in < in_h_ || b->next_out < out_h_)
      throw Failure(kBadSource, "image data ends early");
  deliver();
  if (window_ > 0)
    return Image(); // the sink had every row
  allocate_output();
  return std::move(out_);
}

} // namespace pg
