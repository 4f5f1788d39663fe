// The streaming resampler against a plain double-precision filter with the
// same weights: every layout it picks (vertical or horizontal pass first,
// ring of rows or accumulator rows, with or without threads, whole or in
// bands of columns) must give the same pixels; and its horizontal kernels,
// one per instruction set, against each other.
#include "image.h"
#include "resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Smooth gradients with a little noise, alpha varying across the image.
std::vector<uint8_t> test_image(int w, int h, int ch) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * ch);
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) {
        seed = seed * 1103515245u + 12345u;
        const int noise = static_cast<int>((seed >> 16) % 41) - 20;
        int v = (x * 255 / std::max(1, w - 1) + y * 97 / std::max(1, h - 1) +
                 c * 60) %
                    256 +
                noise;
        if ((ch == 2 || ch == 4) && c == ch - 1)
          v = 255 - (x + y) * 255 / std::max(1, w + h - 2) + noise / 4;
        px[(static_cast<size_t>(y) * w + x) * ch + c] =
            static_cast<uint8_t>(std::min(255, std::max(0, v)));
      }
  return px;
}

// The same filter in doubles, straight from the definition.
std::vector<double> reference(const std::vector<uint8_t> &in, int w, int h,
                              int ch, int ow, int oh) {
  const pg::FilterAxis hx = pg::make_filter_axis(w, ow);
  const pg::FilterAxis vy = pg::make_filter_axis(h, oh);
  const bool alpha = ch == 2 || ch == 4;
  auto sample = [&](int x, int y, int c) {
    const uint8_t *p = &in[(static_cast<size_t>(y) * w + x) * ch];
    return alpha && c < ch - 1 ? p[c] * p[ch - 1] / 255.0 : double(p[c]);
  };
  // Vertical, then horizontal: the same sums, in doubles.
  std::vector<double> rows(static_cast<size_t>(w) * ch);
  std::vector<double> out(static_cast<size_t>(ow) * oh * ch);
  for (int oy = 0; oy < oh; ++oy) {
    std::fill(rows.begin(), rows.end(), 0.0);
    for (int ky = 0; ky < vy.taps; ++ky) {
      const double wy =
          vy.weights[static_cast<size_t>(oy) * vy.stride + ky] / 16384.0;
      const int y = vy.start[static_cast<size_t>(oy)] + ky;
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < ch; ++c)
          rows[static_cast<size_t>(x) * ch + c] += wy * sample(x, y, c);
    }
    for (int ox = 0; ox < ow; ++ox) {
      double *o = &out[(static_cast<size_t>(oy) * ow + ox) * ch];
      for (int kx = 0; kx < hx.taps; ++kx) {
        const double wx =
            hx.weights[static_cast<size_t>(ox) * hx.stride + kx] / 16384.0;
        const int x = hx.start[static_cast<size_t>(ox)] + kx;
        for (int c = 0; c < ch; ++c)
          o[c] += wx * rows[static_cast<size_t>(x) * ch + c];
      }
      for (int c = 0; c < ch; ++c)
        o[c] = std::min(255.0, std::max(0.0, o[c]));
      if (alpha && o[ch - 1] > 0)
        for (int c = 0; c < ch - 1; ++c)
          o[c] = std::min(255.0, o[c] * 255.0 / o[ch - 1]);
    }
  }
  return out;
}

pg::Image resample(const std::vector<uint8_t> &in, int w, int h, int ch, int ow,
                   int oh, pg::Resampler::Threads threads, bool in_place,
                   int workers = 0) {
  pg::Resampler rs(w, h, ch, ow, oh, threads, 0, 0, workers);
  // Rows reach the sink in order, each once, whichever band finishes last.
  int next_row = 0;
  rs.set_row_sink([&next_row](const pg::Image &, int y) {
    EXPECT_EQ(y, next_row);
    ++next_row;
  });
  const size_t stride = static_cast<size_t>(w) * ch;
  for (int y = 0; y < h;) {
    if (!in_place) {
      rs.push_row(&in[stride * y]);
      ++y;
      continue;
    }
    // From one row at a time to more than the space takes, in a varying
    // rhythm, so that in-place rows wrap round the filter's ring of rows
    // at every phase.
    int rows = 1 + (y * 7) % 19;
    uint8_t *space = rs.row_space(rows);
    rows = std::min(rows, h - y);
    std::copy_n(&in[stride * y], stride * rows, space);
    rs.push_written(rows);
    y += rows;
  }
  pg::Image out = rs.finish();
  EXPECT_EQ(next_row, oh);
  return out;
}

// The rows a rows-only sink sees, gathered into an image: each row as it
// is handed on and again as the row before the next two, which a 3x3 mask
// reads then (they must not have changed).
std::vector<uint8_t> rows_only(const std::vector<uint8_t> &in, int w, int h,
                               int ch, int ow, int oh, int workers) {
  pg::Resampler rs(w, h, ch, ow, oh,
                   workers > 0 ? pg::Resampler::Threads::Auto
                               : pg::Resampler::Threads::One,
                   0, 0, workers);
  const size_t row = static_cast<size_t>(ow) * ch;
  std::vector<uint8_t> seen(row * oh);
  int next_row = 0;
  rs.set_row_sink(
      [&](const pg::Image &img, int y) {
        EXPECT_EQ(y, next_row);
        ++next_row;
        std::copy_n(pg::sink_row(img, y), row, &seen[row * y]);
        for (int back = 1; back <= 2 && y - back >= 0; ++back)
          EXPECT_TRUE(std::equal(seen.begin() + row * (y - back),
                                 seen.begin() + row * (y - back + 1),
                                 pg::sink_row(img, y - back)))
              << "row " << y - back << " at row " << y;
      },
      true);
  const size_t stride = static_cast<size_t>(w) * ch;
  for (int y = 0; y < h;) {
    int rows = 1 + (y * 5) % 17;
    uint8_t *space = rs.row_space(rows);
    rows = std::min(rows, h - y);
    std::copy_n(&in[stride * y], stride * rows, space);
    rs.push_written(rows);
    y += rows;
  }
  const pg::Image left = rs.finish();
  EXPECT_EQ(next_row, oh);
  // Only a rows-only sink on the caller's thread gets no image.
  EXPECT_EQ(left.pixels.empty(), workers == 0);
  return seen;
}

TEST(Resampler, MatchesTheDefinitionInEveryLayout) {
  struct Case {
    int w, h, ch, ow, oh;
  };
  const Case cases[] = {
      {64, 48, 3, 30, 22},    // a little smaller: ring of source rows
      {90, 700, 3, 40, 200},  // a ring with more than sixteen taps
      {300, 200, 1, 7, 5},    // far smaller: accumulator rows
      {50, 900, 2, 40, 3},    // much shorter, with alpha
      {40, 30, 4, 100, 75},   // larger: horizontal pass first
      {700, 3, 3, 5, 200},    // far taller than wide
      {3, 700, 4, 200, 5},    // far wider than tall
      {1, 1, 3, 5, 4},        // one pixel, enlarged
      {9, 7, 1, 1, 1},        // down to one pixel
      {33, 17, 3, 33, 17},    // same size
      {1500, 760, 3, 97, 50}, // large enough for the filter's thread
      {1200, 900, 4, 130, 97},
      {900, 700, 3, 2000, 1500}, // larger, wide enough for five bands
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.ch
                                    << " -> " << c.ow << "x" << c.oh);
    const std::vector<uint8_t> in = test_image(c.w, c.h, c.ch);
    const std::vector<double> want = reference(in, c.w, c.h, c.ch, c.ow, c.oh);
    const pg::Image got = resample(in, c.w, c.h, c.ch, c.ow, c.oh,
                                   pg::Resampler::Threads::Auto, false);
    ASSERT_EQ(got.width, c.ow);
    ASSERT_EQ(got.height, c.oh);
    ASSERT_EQ(got.channels, c.ch);
    const bool alpha = c.ch == 2 || c.ch == 4;
    double worst = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      const size_t px = i / c.ch * c.ch;
      // Unpremultiplying magnifies rounding where alpha is faint.
      if (alpha && i % c.ch != static_cast<size_t>(c.ch - 1) &&
          want[px + c.ch - 1] < 64)
        continue;
      worst = std::max(worst, std::fabs(got.pixels[i] - want[i]));
    }
    EXPECT_LE(worst, alpha ? 2.0 : 1.0);
    // Rows written in place and a single thread give the same bytes, and
    // so do bands of columns, each on its own thread.
    const pg::Image one = resample(in, c.w, c.h, c.ch, c.ow, c.oh,
                                   pg::Resampler::Threads::One, true);
    EXPECT_EQ(one.pixels, got.pixels);
    // A sink that takes every row sees them all, whether the resampler
    // keeps only the last few (one thread) or the whole image (bands).
    for (const int workers : {0, 3})
      EXPECT_EQ(rows_only(in, c.w, c.h, c.ch, c.ow, c.oh, workers), got.pixels)
          << "rows only, " << workers << " bands";
    for (const int workers : {2, 5}) {
      const pg::Image banded =
          resample(in, c.w, c.h, c.ch, c.ow, c.oh, pg::Resampler::Threads::Auto,
                   true, workers);
      EXPECT_EQ(banded.pixels, got.pixels) << workers << " bands";
    }
  }
}

TEST(Resampler, EveryHorizontalKernelGivesTheSameSums) {
  // Strides from 8 (enlarging) to past the fixed-size kernels (shrinking
  // 20x); output counts that leave every remainder of a vector; a picture
  // edge that ends in half a sample.
  struct Case {
    int n_in, n_out;
    double extent;
  };
  const Case cases[] = {
      {5, 37, 0},      {100, 100, 0},  {100, 51, 0},      {301, 99, 0},
      {1000, 251, 0},  {1411, 301, 0}, {706, 149, 705.5}, {6000, 997, 0},
      {8680, 1920, 0}, {4000, 203, 0}, {2000, 7, 0},      {3, 1, 0},
  };
  const pg::HKernel kernels[] = {pg::HKernel::Sse41, pg::HKernel::Avx2};
  uint32_t seed = 99;
  for (const Case &c : cases) {
    const pg::FilterAxis ax = pg::make_filter_axis(c.n_in, c.n_out, c.extent);
    SCOPED_TRACE(testing::Message()
                 << c.n_in << " -> " << c.n_out << ", stride " << ax.stride);
    // The plane as the resampler pads it; samples over the whole int16
    // range, the padding included, which only zero weights may meet.
    std::vector<int16_t> in(static_cast<size_t>(c.n_in + ax.stride));
    for (int16_t &v : in) {
      seed = seed * 1103515245u + 12345u;
      v = static_cast<int16_t>(seed >> 16);
    }
    in[0] = -32768;
    in[static_cast<size_t>(c.n_in - 1)] = 32767;
    std::vector<int32_t> want(static_cast<size_t>(c.n_out));
    for (int x = 0; x < c.n_out; ++x) {
      int64_t sum = 0;
      for (int k = 0; k < ax.stride; ++k)
        sum += int64_t{ax.weights[static_cast<size_t>(x) * ax.stride + k]} *
               in[static_cast<size_t>(ax.start[static_cast<size_t>(x)] + k)];
      want[static_cast<size_t>(x)] = static_cast<int32_t>(sum);
    }
    std::vector<int32_t> got(want.size());
    pg::filter_row_with(pg::HKernel::Plain, in.data(), ax, c.n_out, got.data());
    EXPECT_EQ(got, want) << "plain";
    for (const pg::HKernel k : kernels) {
      if (!pg::kernel_available(k))
        continue;
      std::fill(got.begin(), got.end(), 0);
      pg::filter_row_with(k, in.data(), ax, c.n_out, got.data());
      EXPECT_EQ(got, want) << "kernel " << static_cast<int>(k);
    }
  }
}

TEST(Resampler, MissingRowsAreAnErrorAndExtraRowsAreIgnored) {
  for (const int w : {20, 1500}) { // without and with the thread
    SCOPED_TRACE(w);
    const int h = 800;
    const std::vector<uint8_t> in = test_image(w, h, 3);
    {
      pg::Resampler rs(w, h, 3, 10, 10);
      for (int y = 0; y < h - 1; ++y)
        rs.push_row(&in[static_cast<size_t>(y) * w * 3]);
      try {
        rs.finish();
        ADD_FAILURE() << "finished without the last row";
      } catch (const pg::Failure &f) {
        EXPECT_EQ(f.code, pg::kBadSource);
      }
    }
    {
      // Abandoned halfway, as when the decoder fails: no hang, no leak.
      pg::Resampler rs(w, h, 3, 10, 10);
      for (int y = 0; y < h / 2; ++y)
        rs.push_row(&in[static_cast<size_t>(y) * w * 3]);
    }
    pg::Resampler rs(w, h, 3, 10, 10);
    for (int y = 0; y < h + 5; ++y)
      rs.push_row(&in[static_cast<size_t>(y % h) * w * 3]);
    EXPECT_EQ(rs.finish().height, 10);
  }
}

TEST(Resampler, WorkingMemoryFollowsWhatTheOutputNeeds) {
  struct Case {
    int w, h, ow, oh;
    uint64_t at_most;
  };
  const uint64_t mb = 1 << 20;
  const Case cases[] = {
      // One output row: one accumulator row, not a row per output column.
      {8680, 5760, 100000, 1, 16 * mb}, {8680, 5760, 1, 100000, 16 * mb},
      {8680, 5760, 800, 531, 16 * mb},  {22000, 22000, 100, 100, 16 * mb},
      {1, 1, 100000, 5000, 16 * mb},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.w << "x" << c.h << " -> " << c.ow << "x" << c.oh);
    EXPECT_LE(pg::resampler_working_bytes(c.w, c.h, 4, c.ow, c.oh), c.at_most);
  }
  // Rows wider than the limit allows are refused before any is taken.
  EXPECT_GT(pg::resampler_working_bytes(300000000, 1, 4, 100, 1),
            pg::kMaxFilterBytes);
  try {
    pg::Resampler rs(300000000, 1, 4, 100, 1);
    ADD_FAILURE() << "accepted";
  } catch (const pg::Failure &f) {
    EXPECT_EQ(f.code, pg::kBadArguments);
    EXPECT_NE(std::string(f.what()).find("filter memory"), std::string::npos);
  }
}

} // namespace
