// The resizer's pure pieces: the output size, the filter weights, the
// sharpening of streamed rows and the in-place EXIF update.
#include "codecs.h"
#include "effects.h"
#include "environment.h"
#include "exif.h"
#include "image.h"
#include "pipeline.h"
#include "resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Checks the resizer's planning, memory limits, environment settings, streamed reading, filter
// weights and EXIF update on small inputs built in memory. Most tests walk a table of cases, with
// SCOPED_TRACE naming the case in a failure message. Refusals are expected as pg::Failure, whose
// code and part of whose message are compared, so a change of wording can break a test. Two
// helpers supply input that would be awkward to keep as files: a byte source that pretends to be
// huge or cut short, and a minimal EXIF block in either byte order. The tests share no state and
// can run in any order.
TEST(OutputSize, FollowsTheProportionsRoundedToNearest) {
  struct Case {
    int req_w, req_h, w, h, want_w, want_h;
  };
  // A requested side of 0 is derived from the other: 99 wide of 300x200 gives 200 * 99 / 300 = 66
  // high. With both sides given, as in 40x40, they are taken as they stand and the proportions are
  // not kept.
  const Case cases[] = {
      {150, 0, 300, 200, 150, 100}, {0, 50, 300, 200, 75, 50},
      {40, 40, 300, 200, 40, 40},   {99, 0, 300, 200, 99, 66},
      {1, 0, 300, 200, 1, 1},       {0, 1, 300, 200, 2, 1}, // 1.5 rounds up
      {1, 0, 1000, 1, 1, 1},        {0, 1, 1, 1000, 1, 1},  // never 0
      {600, 0, 300, 200, 600, 400}, {100000, 0, 30000, 1, 100000, 3},
      {0, 7, 100000, 3, 233333, 7}, // wider than a side may be asked
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.req_w << "x" << c.req_h << " of " << c.w << "x" << c.h);
    const pg::Plan p = pg::output_size(c.req_w, c.req_h, c.w, c.h);
    EXPECT_EQ(p.width, c.want_w);
    EXPECT_EQ(p.height, c.want_h);
  }
}

TEST(OutputSize, RefusesOutputsOverThePixelLimit) {
  // The first case asks for 10^10 pixels outright. In the other two the derived side alone is
  // 100000 * 100000 = 10^10, which does not fit in 32 bits, so the limit has to hold before such a
  // value is narrowed.
  const int cases[][4] = {
      {100000, 100000, 10, 10}, {100000, 0, 1, 100000}, {0, 100000, 100000, 1}};
  for (const auto &c : cases) {
    try {
      pg::output_size(c[0], c[1], c[2], c[3]);
      // Reached only when nothing was thrown; without it a missing refusal would pass unnoticed.
      ADD_FAILURE() << c[0] << "x" << c[1] << " was accepted";
    } catch (const pg::Failure &f) {
      EXPECT_EQ(f.code, pg::kBadArguments);
      EXPECT_NE(std::string(f.what()).find("limit"), std::string::npos);
    }
  }
}

TEST(OutputSize, PlannerWorksInDisplayedOrientation) {
  const pg::Planner plan = pg::planner_for(30, 0);
  pg::Header h;
  h.width = 60;
  h.height = 40;
  // Orientations 1 to 4 keep the sides as stored, so 30 wide of 60x40 gives 30x20. The plan's
  // width and height are those of the stored image, not of the displayed one.
  for (int o = 1; o <= 8; ++o) {
    h.orientation = o;
    const pg::Plan p = plan(h);
    // Turned sources (5..8) show 40x60, so 30 wide is 45 high, stored
    // sideways.
    EXPECT_EQ(p.width, o >= 5 ? 45 : 30) << o;
    EXPECT_EQ(p.height, o >= 5 ? 30 : 20) << o;
  }
}

TEST(OutputSize, EachTargetsLimitsAreNamedWhenPassed) {
  struct Case {
    pg::OutputType type;
    const char *extension;
    int req_w, req_h, w, h; // a stored, upright source of w x h
    const char *names;      // in the message; nullptr: accepted
  };
  // Several cases pass the limit through the derived side: 40 high of 32780x8 is 163900 wide, too
  // much for JPEG but accepted for PNG. Others sit right at the edge, such as 65500 against 65501
  // for JPEG and 16383 for WebP.
  const Case cases[] = {
      {pg::OutputType::Jpeg, ".jpg", 0, 40, 32780, 8, "JPEG's limit of 65500"},
      {pg::OutputType::Jpeg, ".jpg", 65500, 0, 100, 1, nullptr},
      {pg::OutputType::Jpeg, ".jpg", 0, 65501, 1, 100, "JPEG's limit"},
      {pg::OutputType::Webp, ".webp", 16383, 0, 1000, 500, nullptr},
      {pg::OutputType::Webp, ".webp", 20000, 0, 1000, 1000, "WebP's limit"},
      {pg::OutputType::Webp, ".webp", 0, 100, 2000, 10, "WebP's limit"},
      {pg::OutputType::Other, ".gif", 0, 100, 1000, 1, "GIF's limit"},
      {pg::OutputType::Other, ".tif", 0, 100, 1000, 1, nullptr},
      {pg::OutputType::Png, ".png", 0, 40, 32780, 8, nullptr},
      // Far out of proportion, but the filter keeps one accumulator row.
      {pg::OutputType::Png, ".png", 100000, 1, 8000, 6000, nullptr},
      // Rows wider than the filter may hold at all.
      {pg::OutputType::Other, ".tif", 100, 0, 300000000, 1, "memory limit"},
      {pg::OutputType::Png, ".png", 100000, 1, 300, 200, nullptr},
      {pg::OutputType::Png, ".png", 1, 100000, 6000, 8000, nullptr},
      {pg::OutputType::Png, ".png", 800, 0, 8000, 6000, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.req_w << "x" << c.req_h << " of " << c.w << "x" << c.h
                 << " to " << c.extension);
    const pg::Planner plan =
        pg::planner_for(c.req_w, c.req_h, pg::limits_for(c.type, c.extension));
    pg::Header h;
    h.width = c.w;
    h.height = c.h;
    try {
      plan(h);
      // The plan was accepted, so the case must not name a limit.
      EXPECT_EQ(c.names, nullptr) << "accepted";
    } catch (const pg::Failure &f) {
      // Has to be an ASSERT: it leaves the test before the null pointer could reach find below.
      ASSERT_NE(c.names, nullptr) << f.what();
      EXPECT_EQ(f.code, pg::kBadArguments);
      EXPECT_NE(std::string(f.what()).find(c.names), std::string::npos)
          << f.what();
    }
  }
}

TEST(MemoryBudget, TheDecodersNeedCountsWithTheFilterAndTheOutput) {
  struct Case {
    uint64_t budget_mb;
    uint64_t decoder_mb; // what the reader says it holds
    int req_w;           // of a 20000x20000 source
    bool accepted;
  };
  // The two 64 MB cases bracket what is counted besides the decoder: with 60 MB for the decoder
  // the rest no longer fits, with 50 MB it does, so the rest lies between 4 and 14 MB. In the last
  // case 977 + 100 MB exceeds 1024.
  const Case cases[] = {
      {1024, 0, 200, true},
      // A progressive JPEG's coefficients or an interlaced PNG of 20000².
      {1024, 1145, 200, false},
      {4096, 1145, 200, true},
      // Whole frames of a GIF of 22300².
      {1024, 1898, 200, false},
      {64, 60, 200, false},
      {64, 50, 200, true},
      // The output image itself: 16000² RGBA takes 977 MB.
      {1024, 0, 16000, true},
      {1024, 100, 16000, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.budget_mb << " MB, decoder "
                                    << c.decoder_mb << " MB, " << c.req_w);
    pg::Limits limits = pg::limits_for(pg::OutputType::Png, ".png");
    // Replaces the budget that limits_for filled in. Shifting by 20 turns megabytes into bytes: 64
    // becomes 67108864.
    limits.memory_bytes = c.budget_mb << 20;
    const pg::Planner plan = pg::planner_for(c.req_w, 0, limits);
    pg::Header h;
    h.width = h.height = 20000;
    h.decoder_bytes = c.decoder_mb << 20;
    try {
      plan(h);
      EXPECT_TRUE(c.accepted) << "accepted";
    } catch (const pg::Failure &f) {
      EXPECT_FALSE(c.accepted) << f.what();
      EXPECT_EQ(f.code, pg::kBadArguments);
      // The message must give the budget in megabytes, as the user would have set it, though the
      // limit is held in bytes.
      const std::string limit =
          "over the memory limit of " + std::to_string(c.budget_mb) + " MB";
      EXPECT_NE(std::string(f.what()).find(limit), std::string::npos)
          << f.what();
    }
  }
}

TEST(Environment, ThreadsAndMemoryComeFromTheEnvironmentOrDefault) {
  struct Case {
    const char *threads, *memory_mb;
    int want_threads;
    uint64_t want_mb; // 0: refused
  };
  // A null pointer stands for an unset variable and selects the default, while an empty string is
  // refused. The refused texts include ones that strtoul would let through, such as "-1", " 64"
  // and the leading digits of "2x"; the last number is too large for 64 bits.
  const Case cases[] = {
      {nullptr, nullptr, 6, 1024},
      {"1", "256", 1, 256},
      {"12", nullptr, 12, 1024},
      {"0", nullptr, 0, 0},
      {"-1", nullptr, 0, 0},
      {"2x", nullptr, 0, 0},
      {"", nullptr, 0, 0},
      {nullptr, "0", 0, 0},
      {nullptr, "1.5", 0, 0},
      {nullptr, " 64", 0, 0},
      {nullptr, "99999999999999999999", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.threads ? c.threads : "(unset)") << " / "
                 << (c.memory_mb ? c.memory_mb : "(unset)"));
    try {
      // The 6 is the thread count to use when none is set; the first case expects it back.
      const pg::Environment e =
          pg::parse_environment(c.threads, c.memory_mb, 6);
      ASSERT_NE(c.want_mb, 0u) << "accepted";
      EXPECT_EQ(e.threads, c.want_threads);
      EXPECT_EQ(e.memory_bytes, c.want_mb << 20);
    } catch (const pg::Failure &f) {
      EXPECT_EQ(c.want_mb, 0u) << f.what();
      EXPECT_EQ(f.code, pg::kBadArguments);
      // The prefix shows that the message names the variable at fault.
      EXPECT_NE(std::string(f.what()).find("PIXELGRIND_"), std::string::npos);
    }
  }
}

// An encoded image followed by a gigabyte of zeros that are never stored,
// as a small image padded to a huge file would be; remembers how far the
// reader went, and can end early as a file cut short while read does.
class PaddedSource : public pg::ByteSource {
public:
  // With the default cut no read gets that far, so the source never fails.
  PaddedSource(std::vector<uint8_t> bytes, uint64_t cut = UINT64_MAX)
      : bytes_(std::move(bytes)), cut_(cut) {}
  // Reports 1 GiB more than is stored; read_at makes up the zeros when they are asked for.
  uint64_t size() const override { return bytes_.size() + (1ull << 30); }
  // A read that would cross cut_ throws before it delivers a byte or moves furthest. Otherwise it
  // returns n bytes, or fewer at the end of the pretended file. The offset must not exceed size(),
  // as the subtraction is unsigned.
  size_t read_at(uint8_t *into, size_t n, uint64_t offset) override {
    if (offset + n > cut_)
      throw pg::Failure(pg::kBadSource, "file changed while it was being read");
    const size_t k =
        static_cast<size_t>(std::min<uint64_t>(n, size() - offset));
    for (size_t i = 0; i < k; ++i)
      into[i] = offset + i < bytes_.size() ? bytes_[offset + i] : 0;
    // Keeps the highest end of all reads, so going back to an earlier offset does not lower it.
    furthest = std::max(furthest, offset + k);
    return k;
  }
  uint64_t furthest = 0;

private:
  std::vector<uint8_t> bytes_;
  uint64_t cut_;
};

TEST(Streaming, ReadersTakeWhatTheImageNeedsNotTheWholeFile) {
  pg::Image img;
  img.width = 300;
  img.height = 200;
  img.channels = 3;
  img.pixels.resize(300 * 200 * 3);
  // The values repeat every 251 bytes while a row has 900, so neighbouring rows differ and the
  // encoders get an image that is not flat.
  for (size_t i = 0; i < img.pixels.size(); ++i)
    img.pixels[i] = static_cast<uint8_t>(i * 7 % 251);
  const std::vector<uint8_t> files[] = {pg::encode_jpeg(img, {}),
                                        pg::encode_png(img, {}),
                                        pg::encode_webp(img, {})};
  const pg::Planner plan =
      pg::planner_for(100, 0, pg::limits_for(pg::OutputType::Png, ".png"));
  for (const std::vector<uint8_t> &file : files) {
    SCOPED_TRACE(testing::Message()
                 << "format " << int(pg::sniff(file.data(), file.size())));
    PaddedSource src(file);
    pg::Decoded d;
    ASSERT_TRUE(pg::decode_fast(src, plan, d));
    EXPECT_EQ(d.image.width, 100);
    // 200 * 100 / 300 = 66.7, rounded to 67.
    EXPECT_EQ(d.image.height, 67);
    // One slice of reading past the image at most.
    EXPECT_LE(src.furthest, file.size() + 64 * 1024);

    // Cut short while read: the source's own reason, not a decoder's.
    PaddedSource cut(file, file.size() / 2);
    pg::Decoded d2;
    try {
      pg::decode_fast(cut, plan, d2);
      ADD_FAILURE() << "decoded a file cut short";
    } catch (const pg::Failure &f) {
      EXPECT_EQ(f.code, pg::kBadSource);
      EXPECT_STREQ(f.what(), "file changed while it was being read");
    }
  }
}

TEST(FilterAxis, WeightsAreNormalisedInsideTheImageAndCentred) {
  struct Case {
    int n_in, n_out;
    double extent; // 0: n_in
  };
  // The extent is the width the samples really cover, which can be less than their number. In the
  // last case 1411 pixels shrunk by 1/8 cover 1411 / 8 = 176.375, held in 177 samples.
  const Case cases[] = {{100, 100, 0},
                        {100, 50, 0},
                        {1000, 7, 0},
                        {7, 1000, 0},
                        {1, 10, 0},
                        {3, 1, 0},
                        {640, 480, 0},
                        {33, 100, 0},
                        // 1411 pixels shrunk by 1/2 in the DCT: 706
                        // samples, the last one half a pixel's worth.
                        {706, 200, 705.5},
                        {177, 50, 176.375}};
  for (const Case &c : cases) {
    const int n_in = c.n_in, n_out = c.n_out;
    SCOPED_TRACE(testing::Message()
                 << n_in << " -> " << n_out << " spanning " << c.extent);
    const pg::FilterAxis ax = pg::make_filter_axis(n_in, n_out, c.extent);
    ASSERT_GE(ax.taps, 1);
    ASSERT_LE(ax.taps, n_in);
    // Each output has a row of stride weights, a multiple of eight, of which only the first taps
    // count. Row i therefore starts at i * stride, not i * taps.
    ASSERT_EQ(ax.stride % 8, 0);
    ASSERT_GE(ax.stride, ax.taps);
    ASSERT_EQ(ax.start.size(), static_cast<size_t>(n_out));
    ASSERT_EQ(ax.weights.size(), static_cast<size_t>(n_out) * ax.stride);
    // Input samples per output sample: 705.5 / 200 = 3.5275 in the case with 706 samples. The
    // filter reaches three output samples to each side when shrinking, and never less than three
    // input samples when enlarging.
    const double scale = (c.extent > 0 ? c.extent : n_in) / n_out;
    const double reach = 3.0 * std::max(scale, 1.0);
    for (int i = 0; i < n_out; ++i) {
      const int start = ax.start[static_cast<size_t>(i)];
      ASSERT_GE(start, 0);
      ASSERT_LE(start + ax.taps, n_in);
      const int16_t *w = &ax.weights[static_cast<size_t>(i) * ax.stride];
      long sum = 0;
      double moment = 0;
      // Runs over the whole stride rather than just the taps, so that the padding is checked to be
      // zero too.
      for (int k = 0; k < ax.stride; ++k) {
        if (k >= ax.taps) {
          ASSERT_EQ(w[k], 0) << "padding weight " << k;
        }
        sum += w[k];
        // Position times weight, summed; divided by the sum of the weights this gives the filter's
        // centre of gravity.
        moment += static_cast<double>(w[k]) * (start + k);
      }
      // 16384 is 2^14 and stands for 1.0. An exact sum keeps flat areas at their value, whereas a
      // rounding error left in the weights would shift their brightness.
      ASSERT_EQ(sum, 16384) << "output " << i;
      // Away from the edges, where repeated edge samples pull the weights
      // inward, the filter is centred on the output sample's position (a
      // half-sample shift is the usual fault).
      const double centre = (i + 0.5) * scale - 0.5;
      // For 100 to 50 the scale is 2 and the reach 6: output 10 is centred on 20.5 and is checked,
      // output 0 on 0.5 and is skipped. From a single input sample no output qualifies, so there
      // only the sums are tested.
      if (centre - reach >= 0 && centre + reach <= n_in - 1) {
        EXPECT_NEAR(moment / sum, centre, 0.05) << "output " << i;
      }
    }
  }
}

TEST(FilterAxis, SameSizeCopiesEverySample) {
  const pg::FilterAxis ax = pg::make_filter_axis(50, 50);
  for (int i = 0; i < 50; ++i) {
    // The expected value reads as (start + k == i) ? 16384 : 0, that is, full weight on the sample
    // with the output's own index and none on its neighbours.
    const int16_t *w = &ax.weights[static_cast<size_t>(i) * ax.stride];
    for (int k = 0; k < ax.taps; ++k)
      EXPECT_EQ(w[k], ax.start[static_cast<size_t>(i)] + k == i ? 16384 : 0)
          << i << " " << k;
  }
}

TEST(FilterAxis, WeightsFollowLanczos3AlongLongAxes) {
  // The weights come from sines stepped tap by tap; they must match the
  // window computed afresh at every tap, on axes long and wide enough for
  // the steps' rounding to add up: each weight is the nearest 14-bit
  // step, but the largest, which also takes what the others' rounding
  // left so that they sum to one.
  struct Case {
    int n_in, n_out;
  };
  const Case cases[] = {{4490, 1920}, {8680, 200}, {2806, 1199},
                        {640, 1999},  {97, 13},    {6000, 997}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.n_in << " -> " << c.n_out);
    const pg::FilterAxis ax = pg::make_filter_axis(c.n_in, c.n_out);
    const double scale = static_cast<double>(c.n_in) / c.n_out;
    const double fscale = std::max(scale, 1.0);
    auto lanczos3 = [](double x) {
      x = std::fabs(x);
      if (x < 1e-9)
        return 1.0;
      if (x >= 3.0)
        return 0.0;
      const double px = M_PI * x;
      return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
    };
    for (int i = 0; i < c.n_out; ++i) {
      const double centre = (i + 0.5) * scale - 0.5;
      const int start = ax.start[static_cast<size_t>(i)];
      // Away from the edges, where no repeated sample folds in.
      if (centre - 3 * fscale < 1 || centre + 3 * fscale > c.n_in - 2)
        continue;
      double sum = 0;
      for (int k = 0; k < ax.taps; ++k)
        sum += lanczos3((start + k - centre) / fscale);
      const int16_t *w = &ax.weights[static_cast<size_t>(i) * ax.stride];
      int beyond = 0; // weights further than half a step: the largest only
      for (int k = 0; k < ax.taps; ++k) {
        const double want =
            lanczos3((start + k - centre) / fscale) / sum * 16384.0;
        const double off = std::fabs(w[k] - want);
        if (off > 0.5 + 1e-6) {
          ++beyond;
          ASSERT_LE(off, ax.taps / 2.0 + 1) << "output " << i << " tap " << k;
        }
      }
      ASSERT_LE(beyond, 1) << "output " << i;
    }
  }
}

TEST(RowSharpener, MatchesTheMaskOnEveryWidthAndChannelCount) {
  // The vector kernel against the 3x3 binomial mask written out: widths
  // that leave every remainder of its 16-sample steps, strengths up to
  // the cap, where the clamp to 0..255 is met on both sides; alpha is
  // left as it was.
  uint32_t seed = 7;
  for (const int ch : {1, 2, 3, 4})
    for (const int w : {1, 2, 5, 6, 16, 17, 33, 100})
      for (const double amount : {0.3, 1.0, pg::kMaxSharpen}) {
        SCOPED_TRACE(testing::Message()
                     << w << " px, " << ch << " channels, amount " << amount);
        const size_t n = static_cast<size_t>(w) * ch;
        std::vector<uint8_t> rows[3];
        for (auto &r : rows) {
          r.resize(n);
          for (uint8_t &v : r) {
            seed = seed * 1103515245u + 12345u;
            // Mostly extremes, so that the clamps are reached.
            const unsigned k = (seed >> 16) % 4;
            v = static_cast<uint8_t>(k == 0 ? 0 : k == 1 ? 255 : seed >> 24);
          }
        }
        pg::RowSharpener s(w, ch, amount);
        std::vector<uint8_t> got(n);
        s.row(rows[0].data(), rows[1].data(), rows[2].data(), got.data());
        const int strength = static_cast<int>(amount * 0.7 * 256.0 + 0.5);
        const int colours = ch == 2 || ch == 4 ? ch - 1 : ch;
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < ch; ++c) {
            const size_t at = static_cast<size_t>(x) * ch + c;
            const int v = rows[1][at];
            if (c >= colours) {
              ASSERT_EQ(got[at], v) << "alpha at " << x;
              continue;
            }
            int blur = 0;
            for (int dy = 0; dy < 3; ++dy)
              for (int dx = -1; dx <= 1; ++dx) {
                const int xx = std::max(0, std::min(w - 1, x + dx));
                blur += (dy == 1 ? 2 : 1) * (dx == 0 ? 2 : 1) *
                        rows[dy][static_cast<size_t>(xx) * ch + c];
              }
            const int r = v + (((v * 16 - blur) * strength + 2048) >> 12);
            ASSERT_EQ(got[at], std::max(0, std::min(255, r)))
                << "pixel " << x << " channel " << c;
          }
      }
}

// EXIF in TIFF form: IFD0 with Orientation and the Exif directory's
// pointer, the Exif directory with PixelXDimension (LONG) and
// PixelYDimension (SHORT).
struct ExifBlock {
  bool big_endian;
  std::vector<uint8_t> bytes;

  // Writes the high byte first when big_endian is set and second otherwise; the cast drops all but
  // the low 16 bits of v.
  void u16(size_t at, unsigned v) {
    bytes[at + (big_endian ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
    bytes[at + (big_endian ? 1 : 0)] = static_cast<uint8_t>(v);
  }
  void u32(size_t at, uint32_t v) {
    // i counts bytes from the lowest, which lands at the last position in big-endian order and at
    // the first in little-endian order.
    for (int i = 0; i < 4; ++i)
      bytes[at + static_cast<size_t>(big_endian ? 3 - i : i)] =
          static_cast<uint8_t>(v >> (8 * i));
  }
  unsigned get16(size_t at) const {
    return big_endian ? bytes[at] << 8 | bytes[at + 1]
                      : bytes[at + 1] << 8 | bytes[at];
  }
  uint32_t get32(size_t at) const {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v |= uint32_t(bytes[at + static_cast<size_t>(big_endian ? 3 - i : i)])
           << (8 * i);
    return v;
  }
  // A directory entry takes 12 bytes: tag, type, a count (here 1) and a four-byte value field. A
  // SHORT, type 3, fills the first two bytes of that field in both byte orders, and the other two
  // stay zero.
  void entry(size_t at, unsigned tag, unsigned type, uint32_t value) {
    u16(at, tag);
    u16(at + 2, type);
    u32(at + 4, 1);
    if (type == 3)
      u16(at + 8, value);
    else
      u32(at + 8, value);
  }

  // Offsets of the value fields: 8 bytes of header, 2 of entry count, then 8 into the first entry
  // make 18. The Exif directory starts at 38 after two entries and a next-directory pointer, which
  // puts the two sizes at 48 and 60.
  static constexpr size_t kOrientation = 8 + 2 + 8;
  static constexpr size_t kExifIfd = 8 + 2 + 24 + 4;
  static constexpr size_t kPixelX = kExifIfd + 2 + 8;
  static constexpr size_t kPixelY = kExifIfd + 2 + 12 + 8;

  ExifBlock(bool be, unsigned orientation, uint32_t w, unsigned h)
      : big_endian(be), bytes(kExifIfd + 2 + 24 + 4, 0) {
    const char *magic = be ? "MM\0*" : "II*\0";
    // Copied by length, because the marks contain a zero byte that would end a string copy early.
    std::copy(magic, magic + 4, bytes.begin());
    // Points to IFD0 straight after the header. The next-directory pointers are never written and
    // stay 0, meaning that no directory follows.
    u32(4, 8);
    u16(8, 2);
    entry(10, 0x0112, 3, orientation);
    entry(22, 0x8769, 4, kExifIfd);
    u16(kExifIfd, 2);
    entry(kExifIfd + 2, 0xA002, 4, w);
    entry(kExifIfd + 14, 0xA003, 3, h);
  }
};

TEST(ExifMarkResized, SetsUprightAndTheNewSizeInPlace) {
  struct Case {
    bool big_endian;
    int width, height;
    unsigned want_h; // the SHORT keeps its old value when the size won't fit
  };
  // 70000 does not fit in the SHORT, so the old 40 remains while the LONG width still becomes
  // 100000. The last case is the largest value that fits.
  const Case cases[] = {
      {false, 30, 45, 45},
      {true, 30, 45, 45},
      {false, 100000, 70000, 40},
      {true, 65535, 65535, 65535},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.big_endian << " " << c.width);
    // Starts turned (6) and at 60x40, so that each field differs from what the update should
    // write.
    ExifBlock b(c.big_endian, 6, 60, 40);
    std::vector<uint8_t> before = b.bytes;
    pg::exif_mark_resized(b.bytes, c.width, c.height);
    EXPECT_EQ(pg::exif_orientation(b.bytes), 1);
    EXPECT_EQ(b.get16(ExifBlock::kOrientation), 1u);
    EXPECT_EQ(b.get32(ExifBlock::kPixelX), static_cast<uint32_t>(c.width));
    EXPECT_EQ(b.get16(ExifBlock::kPixelY), c.want_h);
    // Nothing else moved.
    ASSERT_EQ(b.bytes.size(), before.size());
    // Only bytes 18 and 19, 48 to 51, and 60 and 61 may differ; the comparison covers the rest,
    // headers and entry tags included.
    for (size_t i = 0; i < before.size(); ++i) {
      const bool value =
          (i >= ExifBlock::kOrientation && i < ExifBlock::kOrientation + 2) ||
          (i >= ExifBlock::kPixelX && i < ExifBlock::kPixelX + 4) ||
          (i >= ExifBlock::kPixelY && i < ExifBlock::kPixelY + 2);
      if (!value) {
        EXPECT_EQ(b.bytes[i], before[i]) << "byte " << i;
      }
    }
  }
}

TEST(ExifMarkResized, LeavesBrokenDirectoriesAlone) {
  const ExifBlock good(false, 6, 60, 40);
  // Every truncation, and directories pointing past the end.
  for (size_t n = 0; n < good.bytes.size(); ++n) {
    // Lengths 0 to 67 of the 68 bytes, so the block ends once at each possible place. Asserted is
    // only that the call returns and leaves the length as it was.
    std::vector<uint8_t> cut(good.bytes.begin(), good.bytes.begin() + n);
    pg::exif_mark_resized(cut, 30, 45);
    EXPECT_EQ(cut.size(), n);
  }
  // 0 and 7 point into the header, the two huge values would wrap round if a directory's size were
  // added in 32 bits, and the last leaves a single byte where the two-byte entry count should be.
  for (uint32_t at : {0u, 7u, 0xFFFFFFF0u, 0xFFFFFFFFu,
                      static_cast<uint32_t>(good.bytes.size() - 1)}) {
    ExifBlock b = good;
    b.u32(22 + 8, at); // the Exif directory's pointer
    pg::exif_mark_resized(b.bytes, 30, 45);
    // Only the sizes are checked, because Orientation sits in the intact IFD0 and can still be
    // updated.
    EXPECT_EQ(b.get32(ExifBlock::kPixelX), 60u) << at;
    EXPECT_EQ(b.get16(ExifBlock::kPixelY), 40u) << at;
    ExifBlock c = good;
    c.u32(4, at); // IFD0's pointer
    const std::vector<uint8_t> c_before = c.bytes;
    pg::exif_mark_resized(c.bytes, 30, 45);
    // With IFD0 itself out of reach no field can be found, so the whole block has to stay as it
    // was.
    EXPECT_EQ(c.bytes, c_before) << at;
  }
}

} // namespace
