// Steps after resizing: orientation, sharpening, flattening onto white.
#pragma once

#include "image.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pg {

// Turns an image stored with EXIF orientation `orientation` (1..8) upright.
Image apply_orientation(Image in, int orientation);

// Unsharp mask with a small radius; amount 0 leaves the image alone, 1 is
// clearly crisp, and amounts are capped at kMaxSharpen.
constexpr double kMaxSharpen = 3.0;
Image sharpen(Image in, double amount);

// The same a row at a time, for rows that stream past: each sharpened row
// from the original rows above, at and below it (edge rows repeat).
class RowSharpener {
public:
  RowSharpener(int width, int channels, double amount);
  bool active() const { return strength_ > 0; }
  void row(const uint8_t *up, const uint8_t *mid, const uint8_t *down,
           uint8_t *out);

private:
  int w_, ch_, colours_, strength_;
  std::vector<int16_t> vsum_; // column sums of the three rows
};

// Drops the alpha channel by compositing onto white.
Image flatten_on_white(Image in);
// The same for n pixels of ch channels (2 or 4), into n * (ch - 1) bytes.
void flatten_on_white(const uint8_t *in, size_t n, int ch, uint8_t *out);

// Grey (+alpha) to RGB (+alpha), for formats without a grey mode.
Image grey_to_rgb(Image in);

// Converts the pixels from the colour space of the embedded ICC profile
// (RGB, or grey on a grey image) to sRGB and drops the profile, for
// targets that cannot carry one. Leaves both alone when the profile does
// not fit the image or cannot be read.
Image icc_to_srgb(Image in, Metadata &meta);

} // namespace pg
