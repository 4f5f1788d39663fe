// The PNG writer's two ways of compressing the image data, whole through
// libdeflate and row by row through libpng's zlib stream: both lossless,
// and both carrying the same metadata. The reader's two ways of inflating
// it: whole, and libpng's stream where the budget is short, with the same
// pixels and the same failures.
#include "codecs.h"
#include "image.h"
#include "pipeline.h"
#include "resample.h"

#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Rows of smooth, noisy and random content, so that every filter wins
// some rows and the predictors meet ties.
pg::Image test_image(int w, int h, int channels) {
  pg::Image img;
  img.width = w;
  img.height = h;
  img.channels = channels;
  img.pixels.resize(static_cast<size_t>(w) * h * channels);
  uint32_t noise = 12345;
  const auto next = [&noise] {
    noise = noise * 1103515245u + 12345u;
    return static_cast<int>(noise >> 24);
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        const int smooth = x * 3 + y * 5 + c * 40;
        int v = next();
        if (y % 4 == 0)
          v = smooth;
        else if (y % 4 == 2)
          v = smooth + v % 5;
        else if (y % 4 == 3)
          v = (x / 4 + c) * (v % 3);
        img.row(y)[x * channels + c] = static_cast<uint8_t>(v);
      }
  return img;
}

// Decoded by libpng itself, untransformed.
pg::Image read_png(const std::vector<uint8_t> &file) {
  png_image im;
  std::memset(&im, 0, sizeof im);
  im.version = PNG_IMAGE_VERSION;
  pg::Image img;
  if (!png_image_begin_read_from_memory(&im, file.data(), file.size()))
    return img;
  static const png_uint_32 kFormats[] = {PNG_FORMAT_GRAY, PNG_FORMAT_GA,
                                         PNG_FORMAT_RGB, PNG_FORMAT_RGBA};
  img.channels = static_cast<int>(PNG_IMAGE_PIXEL_CHANNELS(im.format));
  im.format = kFormats[img.channels - 1];
  img.width = static_cast<int>(im.width);
  img.height = static_cast<int>(im.height);
  img.pixels.resize(PNG_IMAGE_SIZE(im));
  if (!png_image_finish_read(&im, nullptr, img.pixels.data(), 0, nullptr))
    img.pixels.clear();
  return img;
}

// The chunks of a PNG file before its image data, whole.
std::vector<uint8_t> chunks_before_image(const std::vector<uint8_t> &file) {
  size_t at = 8;
  while (at + 8 <= file.size() && std::memcmp(&file[at + 4], "IDAT", 4) != 0)
    at += 12 + (uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 |
                uint32_t(file[at + 2]) << 8 | file[at + 3]);
  return std::vector<uint8_t>(file.begin(),
                              file.begin() + std::min(at, file.size()));
}

TEST(PngWriter, EitherWayIsLosslessForEveryLayoutAndSize) {
  struct Case {
    int w, h, channels;
  };
  const Case cases[] = {{1, 1, 1},   {1, 1, 4},   {1, 9, 3},   {9, 1, 2},
                        {7, 5, 1},   {33, 17, 2}, {61, 40, 3}, {61, 40, 4},
                        {640, 3, 3}, {2, 300, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.w << "x" << c.h << " with " << c.channels << " channels");
    const pg::Image img = test_image(c.w, c.h, c.channels);
    // The default budget lets the image data be compressed whole; none
    // leaves it to the stream.
    for (const uint64_t budget : {uint64_t(1024) << 20, uint64_t(0)}) {
      SCOPED_TRACE(testing::Message() << "budget " << budget);
      const std::vector<uint8_t> file = pg::encode_png(img, {}, budget);
      const pg::Image back = read_png(file);
      EXPECT_EQ(back.width, c.w);
      EXPECT_EQ(back.height, c.h);
      EXPECT_EQ(back.channels, c.channels);
      EXPECT_TRUE(back.pixels == img.pixels);
    }
  }
}

TEST(PngWriter, MetadataIsTheSameEitherWay) {
  const pg::Image img = test_image(120, 80, 3);
  pg::Metadata meta;
  // A minimal TIFF structure with one entry, Artist.
  meta.exif = {'I', 'I', 42, 0, 8, 0,   0,   0,   1, 0, 0x3b, 0x01, 2,
               0,   4,   0,  0, 0, 'p', 'g', 't', 0, 0, 0,    0,    0};
  meta.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">pgtest</x:xmpmeta>";
  std::vector<uint8_t> files[2];
  int i = 0;
  for (const uint64_t budget : {uint64_t(1024) << 20, uint64_t(0)})
    files[i++] = pg::encode_png(img, meta, budget);
  // What libpng writes before the image data, byte for byte.
  EXPECT_TRUE(chunks_before_image(files[0]) == chunks_before_image(files[1]));
  for (const std::vector<uint8_t> &file : files) {
    pg::Decoded d;
    ASSERT_TRUE(
        pg::decode_fast(file.data(), file.size(), pg::planner_for(120, 80), d));
    EXPECT_TRUE(d.meta.exif == meta.exif);
    EXPECT_EQ(d.meta.xmp, meta.xmp);
    EXPECT_TRUE(read_png(file).pixels == img.pixels);
  }
}

uint32_t be32(const uint8_t *b) {
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 |
         b[3];
}

void put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t crc32(const uint8_t *p, size_t n) {
  uint32_t c = 0xffffffffu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k)
      c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

// The file with its image data cut into IDAT chunks of the given sizes
// (the last one repeated to the end), and after them a chunk of
// metadata.
std::vector<uint8_t> rechunked(const std::vector<uint8_t> &file,
                               const std::vector<size_t> &sizes,
                               const std::vector<uint8_t> &after) {
  std::vector<uint8_t> head, data, tail;
  size_t at = 8;
  while (at + 12 <= file.size()) {
    const uint32_t n = be32(&file[at]);
    const uint8_t *body = &file[at + 8];
    if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
      data.insert(data.end(), body, body + n);
    else
      (data.empty() ? head : tail)
          .insert((data.empty() ? head : tail).end(), &file[at],
                  &file[at + 12 + n]);
    at += 12 + n;
  }
  std::vector<uint8_t> out(file.begin(), file.begin() + 8);
  out.insert(out.end(), head.begin(), head.end());
  size_t done = 0;
  for (size_t i = 0; done < data.size() || i < sizes.size(); ++i) {
    const size_t n =
        std::min(sizes[std::min(i, sizes.size() - 1)], data.size() - done);
    std::vector<uint8_t> chunk = {'I', 'D', 'A', 'T'};
    chunk.insert(chunk.end(), data.begin() + done, data.begin() + done + n);
    put32(out, static_cast<uint32_t>(n));
    out.insert(out.end(), chunk.begin(), chunk.end());
    put32(out, crc32(chunk.data(), chunk.size()));
    done += n;
  }
  out.insert(out.end(), after.begin(), after.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// The decoded pixels, or the failure's message, at the image's own size
// within a budget.
std::string decoded(const std::vector<uint8_t> &file, int w, int h,
                    uint64_t budget, pg::Decoded &d) {
  pg::Limits limits;
  limits.memory_bytes = budget;
  try {
    if (!pg::decode_fast(file.data(), file.size(),
                         pg::planner_for(w, h, limits), d, limits))
      return "not decoded";
  } catch (const pg::Failure &f) {
    return f.what();
  }
  return "";
}

TEST(PngReader, InflatingWholeGivesWhatTheStreamGives) {
  // 600x400 RGB, 720 KB inflated: a budget that holds the resize but not
  // the data inflated whole, and one that holds both.
  const pg::Image img = test_image(600, 400, 3);
  const std::vector<uint8_t> file = pg::encode_png(img, {});
  const uint64_t tight = pg::resampler_working_bytes(600, 400, 4, 600, 400) +
                         600 * 400 * 4 + (uint64_t(64) << 10);
  const std::vector<uint8_t> exif = {'I', 'I', 42, 0, 8, 0, 0,
                                     0,   0,   0,  0, 0, 0, 0};
  std::vector<uint8_t> exif_chunk;
  put32(exif_chunk, static_cast<uint32_t>(exif.size()));
  std::vector<uint8_t> body = {'e', 'X', 'I', 'f'};
  body.insert(body.end(), exif.begin(), exif.end());
  exif_chunk.insert(exif_chunk.end(), body.begin(), body.end());
  put32(exif_chunk, crc32(body.data(), body.size()));
  struct Case {
    const char *what;
    std::vector<size_t> sizes;
    bool damage, cut;
  };
  const Case cases[] = {
      {"one chunk", {size_t(1) << 30}, false, false},
      {"an empty first chunk", {0, 5000}, false, false},
      {"a first chunk of one byte", {1, 100000}, false, false},
      {"chunks of 7 bytes", {7}, false, false},
      {"a damaged chunk", {0, 5000}, true, false},
      {"data cut short", {5000}, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> src = rechunked(file, c.sizes, exif_chunk);
    if (c.damage)
      src[src.size() / 2] ^= 0x10;
    if (c.cut)
      src.resize(src.size() / 2);
    pg::Decoded whole, stream;
    const std::string a = decoded(src, 600, 400, uint64_t(1024) << 20, whole);
    const std::string b = decoded(src, 600, 400, tight, stream);
    EXPECT_EQ(a, b);
    if (c.damage || c.cut) {
      EXPECT_NE(a, "");
      continue;
    }
    EXPECT_EQ(a, "");
    EXPECT_TRUE(whole.image.pixels == stream.image.pixels);
    EXPECT_TRUE(whole.image.pixels == img.pixels);
    // Metadata after the image data is read either way.
    EXPECT_TRUE(whole.meta.exif == exif);
    EXPECT_TRUE(stream.meta.exif == exif);
  }
}

// Layouts the writer does not make, written by libpng's simple API.
TEST(PngReader, InflatingWholeKeepsEveryLayout) {
  const int w = 301, h = 200;
  const uint64_t tight =
      pg::resampler_working_bytes(w, h, 4, w, h) + uint64_t(w) * h * 4;
  std::vector<uint8_t> colormap(256 * 3);
  for (size_t i = 0; i < colormap.size(); ++i)
    colormap[i] = static_cast<uint8_t>(i * 37);
  struct Case {
    const char *what;
    png_uint_32 format;
    int entries; // of the colour map; 0 for none
  };
  const Case cases[] = {
      {"16-bit RGB", PNG_FORMAT_LINEAR_RGB, 0},
      {"16-bit grey and alpha", PNG_FORMAT_LINEAR_Y_ALPHA, 0},
      {"8-bit grey", PNG_FORMAT_GRAY, 0},
      {"palette of 200", PNG_FORMAT_RGB_COLORMAP, 200},
      {"palette of 2, one bit a pixel", PNG_FORMAT_RGB_COLORMAP, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    png_image im;
    std::memset(&im, 0, sizeof im);
    im.version = PNG_IMAGE_VERSION;
    im.width = w;
    im.height = h;
    im.format = c.format;
    im.colormap_entries = static_cast<png_uint_32>(c.entries);
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(im));
    uint32_t noise = 99;
    for (size_t i = 0; i < px.size(); ++i) {
      noise = noise * 1103515245u + 12345u;
      const uint8_t v = static_cast<uint8_t>(i / 7 + (noise >> 29));
      px[i] = c.entries ? static_cast<uint8_t>(v % c.entries) : v;
    }
    png_alloc_size_t size = 0;
    ASSERT_TRUE(png_image_write_get_memory_size(
        im, size, 0, px.data(), 0, c.entries ? colormap.data() : nullptr));
    std::vector<uint8_t> file(size);
    ASSERT_TRUE(
        png_image_write_to_memory(&im, file.data(), &size, 0, px.data(), 0,
                                  c.entries ? colormap.data() : nullptr));
    file.resize(size);
    pg::Decoded whole, stream;
    EXPECT_EQ(decoded(file, w, h, uint64_t(1024) << 20, whole), "");
    EXPECT_EQ(decoded(file, w, h, tight, stream), "");
    EXPECT_EQ(whole.image.channels, stream.image.channels);
    EXPECT_TRUE(whole.image.pixels == stream.image.pixels);
    EXPECT_FALSE(whole.image.pixels.empty());
  }
}

} // namespace
