#include "deflate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#ifdef PG_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace pg {

namespace {

enum Filter { kNone, kSub, kUp, kAverage, kPaeth, kFilters };

// A filtered byte's cost: small values either side of zero compress best.
inline uint32_t cost(uint8_t v) { return v < 128 ? v : 256u - v; }

// Each filter on one row, written to out (n bytes, without the type byte),
// returning the row's cost. The loops carry nothing from one byte to the
// next, so that the compiler vectorises them; the first bpp bytes have no
// left neighbour and are done apart.
uint64_t filter_none(const uint8_t *row, size_t n, uint8_t *out) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    out[i] = row[i];
    sum += cost(row[i]);
  }
  return sum;
}

uint64_t filter_sub(const uint8_t *row, size_t n, size_t bpp, uint8_t *out) {
  uint64_t sum = 0;
  for (size_t i = 0; i < bpp; ++i) {
    out[i] = row[i];
    sum += cost(out[i]);
  }
  for (size_t i = bpp; i < n; ++i) {
    out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
    sum += cost(out[i]);
  }
  return sum;
}

uint64_t filter_up(const uint8_t *row, const uint8_t *up, size_t n,
                   uint8_t *out) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    out[i] = static_cast<uint8_t>(row[i] - up[i]);
    sum += cost(out[i]);
  }
  return sum;
}

uint64_t filter_average(const uint8_t *row, const uint8_t *up, size_t n,
                        size_t bpp, uint8_t *out) {
  uint64_t sum = 0;
  for (size_t i = 0; i < bpp; ++i) {
    out[i] = static_cast<uint8_t>(row[i] - (up[i] >> 1));
    sum += cost(out[i]);
  }
  for (size_t i = bpp; i < n; ++i) {
    out[i] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + up[i]) >> 1));
    sum += cost(out[i]);
  }
  return sum;
}

// The neighbour nearest to left + up - upper left, ties to left, then up.
inline int paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c),
            pc = std::abs(a + b - 2 * c);
  const int ab = pb < pa ? b : a;
  return pc < std::min(pa, pb) ? c : ab;
}

uint64_t filter_paeth(const uint8_t *row, const uint8_t *up, size_t n,
                      size_t bpp, uint8_t *out) {
  uint64_t sum = 0;
  // Without a left neighbour the predictor is the byte above.
  for (size_t i = 0; i < bpp; ++i) {
    out[i] = static_cast<uint8_t>(row[i] - up[i]);
    sum += cost(out[i]);
  }
  for (size_t i = bpp; i < n; ++i) {
    out[i] =
        static_cast<uint8_t>(row[i] - paeth(row[i - bpp], up[i], up[i - bpp]));
    sum += cost(out[i]);
  }
  return sum;
}

} // namespace

uint64_t png_filtered_bytes(int width, int height, int channels) {
  return static_cast<uint64_t>(height) *
         (1 + static_cast<uint64_t>(width) * channels);
}

void png_filter_rows(const Image &img, uint8_t *out) {
  const size_t n = static_cast<size_t>(img.width) * img.channels;
  const size_t bpp = static_cast<size_t>(img.channels);
  // One row of each filter's output; the winner is copied out.
  std::vector<uint8_t> trial(n * kFilters);
  const std::vector<uint8_t> zeros(n, 0);
  for (int y = 0; y < img.height; ++y) {
    const uint8_t *row = img.row(y);
    const uint8_t *up = y > 0 ? img.row(y - 1) : zeros.data();
    uint64_t sums[kFilters];
    uint8_t *t = trial.data();
    sums[kNone] = filter_none(row, n, t + kNone * n);
    sums[kSub] = filter_sub(row, n, bpp, t + kSub * n);
    sums[kUp] = filter_up(row, up, n, t + kUp * n);
    sums[kAverage] = filter_average(row, up, n, bpp, t + kAverage * n);
    sums[kPaeth] = filter_paeth(row, up, n, bpp, t + kPaeth * n);
    int best = kNone;
    for (int f = kSub; f < kFilters; ++f)
      if (sums[f] < sums[best])
        best = f;
    uint8_t *dst = out + static_cast<size_t>(y) * (n + 1);
    dst[0] = static_cast<uint8_t>(best);
    std::memcpy(dst + 1, t + static_cast<size_t>(best) * n, n);
  }
}

#ifdef PG_HAVE_LIBDEFLATE

namespace {
struct FreeCompressor {
  void operator()(libdeflate_compressor *c) const {
    libdeflate_free_compressor(c);
  }
};
} // namespace

size_t zlib_compress_bound(size_t size) {
  return libdeflate_zlib_compress_bound(nullptr, size);
}

size_t zlib_compress_whole(const uint8_t *data, size_t size, int level,
                           uint8_t *out) {
  std::unique_ptr<libdeflate_compressor, FreeCompressor> c(
      libdeflate_alloc_compressor(level));
  if (!c)
    return 0;
  return libdeflate_zlib_compress(c.get(), data, size, out,
                                  zlib_compress_bound(size));
}

uint32_t png_chunk_crc(const uint8_t *type_and_data, size_t size) {
  return libdeflate_crc32(0, type_and_data, size);
}

#endif

} // namespace pg
