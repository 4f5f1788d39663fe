// Feeds arbitrary bytes through the resizer's decoders, the resampler and
// the steps after it, as one run of the tool would, without the files.
#include "codecs.h"
#include "effects.h"
#include "pipeline.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A small pixel limit keeps each input fast; the limit's check is the
  // same code whatever its value.
  constexpr uint64_t kFuzzPixels = 4u << 20;
  const pg::Planner plan = pg::planner_for(size % 2 ? 48 : 0, 40);
  try {
    pg::Decoded d;
    if (!pg::decode_fast(data, size, plan, d, kFuzzPixels))
      return 0;
    pg::Image img = pg::apply_orientation(std::move(d.image), d.orientation);
    img = pg::sharpen(std::move(img), 1.0);
    pg::encode_png(img, d.meta);
    pg::encode_jpeg(pg::flatten_on_white(std::move(img)), d.meta);
  } catch (const pg::Failure &) {
  }
  return 0;
}
