// The PNG writer's two ways of compressing the image data, whole through
// libdeflate and row by row through libpng's zlib stream: both lossless,
// and both carrying the same metadata.
#include "codecs.h"
#include "image.h"
#include "pipeline.h"

#include <gtest/gtest.h>

#include <png.h>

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

} // namespace
