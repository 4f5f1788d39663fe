// Feeds arbitrary bytes through the resizer's decoders, the resampler and
// the steps after it, as one run of the tool would, without the files.
#include "codecs.h"
#include "effects.h"
#include "exif.h"
#include "pipeline.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A small pixel limit keeps each input fast; the limit's check is the
  // same code whatever its value.
  constexpr uint64_t kFuzzPixels = 4u << 20;
  // The output is written as JPEG too, so JPEG's limits hold; outputs are
  // kept as small as the sources, so that a tiny sliver of a source asked
  // for 40 rows high cannot make each run crawl.
  pg::Limits limits = pg::limits_for(pg::OutputType::Jpeg, ".jpg");
  limits.max_pixels = kFuzzPixels;
  const pg::Planner plan = pg::planner_for(size % 2 ? 48 : 0, 40, limits);
  try {
    pg::Decoded d;
    if (!pg::decode_fast(data, size, plan, d, limits))
      return 0;
    pg::Image img = pg::apply_orientation(std::move(d.image), d.orientation);
    img = pg::sharpen(std::move(img), 1.0);
    // The EXIF block is a TIFF structure of its own: a file for the TIFF
    // writer's EXIF step to extend with itself.
    if (!d.meta.exif.empty()) {
      std::vector<uint8_t> file = d.meta.exif;
      pg::tiff_add_exif(file, d.meta.exif);
    }
    pg::encode_png(img, d.meta);
    pg::encode_jpeg(pg::flatten_on_white(std::move(img)), d.meta);
  } catch (const pg::Failure &) {
  }
  return 0;
}
