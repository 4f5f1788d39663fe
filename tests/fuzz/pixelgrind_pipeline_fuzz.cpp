// Feeds arbitrary bytes through a whole run of the resizer: decoding,
// resampling, sharpening and encoding into memory, with several threads,
// so that rows stream into the JPEG encoder from the resampler's thread
// while the decoder still reads, and a source that fails half-way leaves
// half-done encoders behind. The seeds hold sources large enough for the
// resampler to take a thread of its own.
#include "image.h"
#include "pipeline.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Read once, on the first run; the resampler and libwebp use them.
  setenv("PIXELGRIND_THREADS", "4", 1);
  setenv("PIXELGRIND_MEMORY_MB", "512", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Each request's details come from the input's size, so that the bytes
  // themselves stay a file of the format their start names.
  static const struct {
    pg::OutputType type;
    const char *extension;
  } kTargets[] = {{pg::OutputType::Jpeg, ".jpg"},
                  {pg::OutputType::Png, ".png"},
                  {pg::OutputType::Webp, ".webp"}};
  size_t pick = size;
  const auto next = [&pick](size_t choices) {
    const size_t c = pick % choices;
    pick /= choices;
    return c;
  };
  pg::Request r;
  r.width = next(2) ? 48 : 0;
  r.sharpen = next(2) ? 0.5 : 0.0;
  const auto &target = kTargets[next(3)];
  // Now and then a JPEG large enough for the streaming encoder's buffer to
  // grow; other encoders take their image whole, after decoding.
  r.height = target.type == pg::OutputType::Jpeg && next(8) == 0 ? 720 : 40;
  r.type = target.type;
  r.extension = target.extension;
  // A source limit of a few megapixels keeps each input fast, above the
  // size at which the resampler starts its thread.
  pg::Limits limits = pg::limits_for(r.type, r.extension);
  limits.max_pixels = 4u << 20;
  try {
    pg::MemorySource src(data, size);
    pg::resize(src, r, limits);
  } catch (const pg::Failure &) {
  }
  return 0;
}
