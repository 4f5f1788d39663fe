#include "resample.h"

#include <algorithm>
#include <cmath>

namespace pg {

namespace {

double lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-9)
    return 1.0;
  if (x >= 3.0)
    return 0.0;
  const double px = M_PI * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

inline uint8_t clamp_u8(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline int16_t clamp_i16(int v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// Horizontal pass of one plane. The inner loop is a dot product of int16
// vectors, which compilers turn into multiply-add vector instructions; with
// the tap count fixed at compile time it is unrolled as well.
// The two hot loops get an AVX2 copy, picked at run time where the
// processor has it; other builds use the baseline instruction set.
// The fixed-size loops are inlined into each copy, so they are compiled
// for its instruction set too.
// Run-time selection needs the ELF loader's indirect functions.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__)
#define PG_CLONES __attribute__((target_clones("avx2", "default")))
#define PG_INLINE inline __attribute__((always_inline))
#else
#define PG_CLONES
#define PG_INLINE inline
#endif

template <int kStride>
PG_INLINE void filter_row_fixed(const int16_t *in, const FilterAxis &ax,
                                int n_out, int16_t *out) {
  const int16_t *w = ax.weights.data();
  const int *start = ax.start.data();
  for (int x = 0; x < n_out; ++x, w += kStride) {
    const int16_t *p = in + start[x];
    int32_t acc = 0;
    for (int k = 0; k < kStride; ++k)
      acc += static_cast<int32_t>(w[k]) * p[k];
    out[x] = clamp_i16((acc + (1 << 13)) >> 14);
  }
}

PG_CLONES void filter_row(const int16_t *in, const FilterAxis &ax, int n_out,
                          int16_t *out) {
  switch (ax.stride) {
  case 8:
    return filter_row_fixed<8>(in, ax, n_out, out);
  case 16:
    return filter_row_fixed<16>(in, ax, n_out, out);
  case 24:
    return filter_row_fixed<24>(in, ax, n_out, out);
  case 32:
    return filter_row_fixed<32>(in, ax, n_out, out);
  case 40:
    return filter_row_fixed<40>(in, ax, n_out, out);
  case 48:
    return filter_row_fixed<48>(in, ax, n_out, out);
  case 56:
    return filter_row_fixed<56>(in, ax, n_out, out);
  case 64:
    return filter_row_fixed<64>(in, ax, n_out, out);
  default:
    break;
  }
  const int stride = ax.stride;
  const int16_t *w = ax.weights.data();
  for (int x = 0; x < n_out; ++x, w += stride) {
    const int16_t *p = in + ax.start[static_cast<size_t>(x)];
    int32_t acc = 0;
    for (int k = 0; k < stride; ++k)
      acc += static_cast<int32_t>(w[k]) * p[k];
    out[x] = clamp_i16((acc + (1 << 13)) >> 14);
  }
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

// The same with the colour premultiplied by the last channel, alpha.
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
      // v * a * 64 / 255, rounded
      p[c][x] =
          static_cast<int16_t>((row[x * kCh + c] * a * 16448 + 32768) >> 16);
  }
}

// Vertical pass step: acc += w * row, element by element.
PG_CLONES void accumulate(int32_t *acc, const int16_t *row, int32_t w, int n) {
  for (int x = 0; x < n; ++x)
    acc[x] += w * row[x];
}

} // namespace

namespace {

// Samples the Lanczos3 window spans for this scale, before clipping to n_in.
int full_taps(int n_in, int n_out) {
  const double scale = static_cast<double>(n_in) / n_out;
  return static_cast<int>(std::ceil(6.0 * std::max(scale, 1.0))) + 1;
}

int tap_stride(int taps) { return (taps + 7) / 8 * 8; }

} // namespace

FilterAxis make_filter_axis(int n_in, int n_out) {
  FilterAxis ax;
  const double scale = static_cast<double>(n_in) / n_out;
  const double fscale = std::max(scale, 1.0);
  const double support = 3.0 * fscale;
  const int full = full_taps(n_in, n_out);
  ax.taps = std::min(full, n_in);
  ax.stride = tap_stride(ax.taps);
  ax.start.resize(static_cast<size_t>(n_out));
  ax.weights.assign(static_cast<size_t>(n_out) * ax.stride, 0);
  std::vector<double> w(static_cast<size_t>(ax.taps));
  for (int i = 0; i < n_out; ++i) {
    const double center = (i + 0.5) * scale - 0.5;
    const int lo = static_cast<int>(std::floor(center - support)) + 1;
    const int start = std::max(0, std::min(lo, n_in - ax.taps));
    std::fill(w.begin(), w.end(), 0.0);
    double sum = 0.0;
    for (int j = lo; j < lo + full; ++j) {
      const double v = lanczos3((j - center) / fscale);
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
    ax.start[static_cast<size_t>(i)] = start;
  }
  return ax;
}

uint64_t resampler_working_bytes(int in_w, int in_h, int ch, int out_w,
                                 int out_h) {
  const uint64_t sx = tap_stride(std::min(full_taps(in_w, out_w), in_w));
  const uint64_t ty = std::min(full_taps(in_h, out_h), in_h);
  const uint64_t sy = tap_stride(static_cast<int>(ty));
  const uint64_t weights = (uint64_t(out_w) * sx + uint64_t(out_h) * sy) * 2 +
                           (uint64_t(out_w) + out_h) * sizeof(int);
  const uint64_t planes = (uint64_t(in_w) + sx) * ch * 2;
  const uint64_t ring = ty * ch * out_w * 2;
  const uint64_t acc = uint64_t(ch) * out_w * 4;
  return weights + planes + ring + acc;
}

Resampler::Resampler(int in_width, int in_height, int channels, int out_width,
                     int out_height)
    : in_w_(in_width), in_h_(in_height), ch_(channels), out_w_(out_width),
      out_h_(out_height), alpha_(channels == 2 || channels == 4),
      hx_(make_filter_axis(in_width, out_width)),
      vy_(make_filter_axis(in_height, out_height)) {
  plane_len_ = static_cast<size_t>(in_w_) + static_cast<size_t>(hx_.stride);
  planes_.assign(plane_len_ * ch_, 0);
  ring_.resize(static_cast<size_t>(vy_.taps) * ch_ * out_w_);
  acc_.resize(static_cast<size_t>(ch_) * out_w_);
  out_.width = out_w_;
  out_.height = out_h_;
  out_.channels = ch_;
  out_.pixels.resize(static_cast<size_t>(out_w_) * out_h_ * ch_);
}

void Resampler::push_row(const uint8_t *row) {
  if (rows_in_ >= in_h_)
    return;
  const int ch = ch_;
  int16_t *planes = planes_.data();
  switch (ch) {
  case 1:
    split_opaque<1>(row, in_w_, planes, plane_len_);
    break;
  case 2:
    split_alpha<2>(row, in_w_, planes, plane_len_);
    break;
  case 3:
    split_opaque<3>(row, in_w_, planes, plane_len_);
    break;
  default:
    split_alpha<4>(row, in_w_, planes, plane_len_);
    break;
  }
  const size_t slot = static_cast<size_t>(rows_in_ % vy_.taps);
  for (int c = 0; c < ch; ++c)
    filter_row(&planes_[plane_len_ * c], hx_, out_w_,
               &ring_[(slot * ch + c) * out_w_]);
  ++rows_in_;
  emit_rows();
}

void Resampler::emit_rows() {
  while (next_out_ < out_h_ &&
         vy_.start[static_cast<size_t>(next_out_)] + vy_.taps <= rows_in_) {
    emit(next_out_);
    ++next_out_;
  }
}

void Resampler::emit(int y) {
  const int ch = ch_;
  const int n = out_w_;
  std::fill(acc_.begin(), acc_.end(), 0);
  const int start = vy_.start[static_cast<size_t>(y)];
  const int16_t *w = &vy_.weights[static_cast<size_t>(y) * vy_.stride];
  for (int k = 0; k < vy_.taps; ++k) {
    if (w[k] == 0)
      continue;
    const size_t slot = static_cast<size_t>((start + k) % vy_.taps);
    for (int c = 0; c < ch; ++c)
      accumulate(&acc_[static_cast<size_t>(c) * n], &ring_[(slot * ch + c) * n],
                 w[k], n);
  }
  uint8_t *out = out_.row(y);
  if (!alpha_) {
    for (int c = 0; c < ch; ++c) {
      const int32_t *a = &acc_[static_cast<size_t>(c) * n];
      for (int x = 0; x < n; ++x)
        out[x * ch + c] = clamp_u8((a[x] + (1 << 19)) >> 20);
    }
    return;
  }
  const int a_ch = ch - 1;
  const int32_t *aa = &acc_[static_cast<size_t>(a_ch) * n];
  for (int x = 0; x < n; ++x) {
    const int alpha = clamp_u8((aa[x] + (1 << 19)) >> 20);
    out[x * ch + a_ch] = static_cast<uint8_t>(alpha);
    const float inv = aa[x] > 0 ? 255.0f / static_cast<float>(aa[x]) : 0.0f;
    for (int c = 0; c < a_ch; ++c) {
      const float v = static_cast<float>(acc_[static_cast<size_t>(c) * n + x]);
      const float u = std::min(std::max(v * inv + 0.5f, 0.0f), 255.0f);
      out[x * ch + c] = alpha == 0 ? 0 : static_cast<uint8_t>(u);
    }
  }
}

Image Resampler::finish() {
  if (rows_in_ < in_h_ || next_out_ < out_h_)
    throw Failure(kBadSource, "image data ends early");
  return std::move(out_);
}

} // namespace pg
