// Steps after resizing: orientation, sharpening, flattening onto white.
#pragma once

#include "image.h"

namespace pg {

// Turns an image stored with EXIF orientation `orientation` (1..8) upright.
Image apply_orientation(Image in, int orientation);

// Unsharp mask with a small radius; amount 0 leaves the image alone, 1 is
// clearly crisp, and amounts are capped at kMaxSharpen.
constexpr double kMaxSharpen = 3.0;
Image sharpen(Image in, double amount);

// Drops the alpha channel by compositing onto white.
Image flatten_on_white(Image in);

// Grey (+alpha) to RGB (+alpha), for formats without a grey mode.
Image grey_to_rgb(Image in);

// Converts the pixels from the colour space of the embedded ICC profile
// (RGB, or grey on a grey image) to sRGB and drops the profile, for
// targets that cannot carry one. Leaves both alone when the profile does
// not fit the image or cannot be read.
Image icc_to_srgb(Image in, Metadata &meta);

} // namespace pg
