// Shared types of the resizer: images, metadata, errors and exit codes.
#pragma once

#include "platform/resizer_contract.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pg {

// Exit codes, documented in README.md; those the program acts on are in
// the contract between the two.
enum ExitCode {
  kOk = resizer_exit_done,
  kBadArguments = resizer_exit_bad_arguments,
  kBadSource = 3,
  kBadOutputType = 4,
  kWriteFailed = 5,
  kTargetTaken = resizer_exit_target_taken,
  kDiskFull = resizer_exit_disk_full,
};

// Images whose header claims more pixels than this are refused before any
// pixel memory is allocated. Requests for larger outputs are refused too.
constexpr uint64_t kMaxPixels = 500000000;

// The resampler's own backstop: it never allocates more working memory
// (see resampler_working_bytes) than this, whatever the run's budget.
constexpr uint64_t kMaxFilterBytes = uint64_t(1) << 30;

// No image file the tool takes is anywhere near this.
constexpr uint64_t kMaxSourceBytes = uint64_t(4) << 30;

struct Failure : std::runtime_error {
  Failure(int code, const std::string &why)
      : std::runtime_error(why), code(code) {}
  int code;
};

// Where a reader takes its bytes from: the source file through its checked
// descriptor, or memory (tests, the fuzzer). Readers pull what they need a
// slice at a time, so that the memory a run takes follows the work and not
// the file's size.
class ByteSource {
public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Up to n bytes from offset; fewer only where size() ends. Throws
  // Failure(kBadSource) when the bytes cannot be read, or when a file ends
  // before its size (it changed while it was being read).
  virtual size_t read_at(uint8_t *into, size_t n, uint64_t offset) = 0;
};

class MemorySource : public ByteSource {
public:
  MemorySource(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  uint64_t size() const override { return size_; }
  size_t read_at(uint8_t *into, size_t n, uint64_t offset) override;

private:
  const uint8_t *data_;
  size_t size_;
};

// 8-bit interleaved pixels: 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA.
struct Image {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<uint8_t> pixels;

  uint8_t *row(int y) {
    return pixels.data() + static_cast<size_t>(y) * width * channels;
  }
  const uint8_t *row(int y) const {
    return pixels.data() + static_cast<size_t>(y) * width * channels;
  }
};

// Metadata carried from the source to the target. exif holds the TIFF
// structure only (starting "II*\0" or "MM\0*"), without the "Exif\0\0"
// prefix that JPEG and WebP containers put before it.
struct Metadata {
  std::vector<uint8_t> exif;
  std::vector<uint8_t> icc;
  std::string xmp;
};

// What a decoder learns from the header before it decodes pixels.
struct Header {
  int width = 0;  // as stored
  int height = 0; // as stored
  int orientation = 1;
  // What the decoder itself will hold for this image besides the resampler
  // (coefficient buffers, whole frames, an interlaced image, data read
  // whole), counted against the run's memory budget with the rest.
  uint64_t decoder_bytes = 0;
};

// Size of the resized image in stored orientation, chosen from the header.
struct Plan {
  int width = 0;
  int height = 0;
};
using Planner = std::function<Plan(const Header &)>;

// The frames of an animation: stacked top to bottom in one image, all of
// one size, each shown for its delay in milliseconds; loop 0 repeats
// forever.
struct Animation {
  int frames = 1;
  std::vector<int> delays;
  int loop = 0;
};

// What a run can take: the target format's largest side (0: no limit of
// its own), the pixel limit of the source and of the output, and the run's
// memory budget, which the decoder's own buffers, the resampler's working
// memory and the output image share. Requests beyond them are refused
// before any decoding.
struct Limits {
  int max_side = 0;
  const char *format = ""; // names the format in the message
  uint64_t max_pixels = kMaxPixels;
  uint64_t memory_bytes = uint64_t(1024) << 20;
};

// A decoded and resized image, still in stored orientation.
struct Decoded {
  Image image;
  Metadata meta;
  int orientation = 1;
  Animation animation;
  // Set by the caller to see each resized row as soon as it is finished;
  // readers whose metadata and orientation are complete before the first
  // row hand it to their resampler (see Resampler::set_row_sink).
  std::function<void(const Image &, int)> on_row;
  // Set with on_row by a caller that takes every row of an upright still
  // image from it and then needs no image: the reader may hand its
  // resampler a rows-only sink (see Resampler::set_row_sink).
  bool rows_only = false;
};

} // namespace pg
