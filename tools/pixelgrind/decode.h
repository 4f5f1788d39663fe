// Decoders of the fast path: JPEG, PNG and WebP straight through their
// libraries, resized while the rows come in.
#pragma once

#include "image.h"

#include <cstddef>
#include <cstdint>

namespace pg {

enum class Format { Unknown, Jpeg, Png, Webp };

Format sniff(const uint8_t *data, size_t size);

// Decodes and resizes `data` to the size that `plan` picks from the header.
// Returns false when the image needs the general path (animated WebP, for
// instance); throws Failure(kBadSource) when the data is broken or claims
// more than max_pixels.
bool decode_fast(const uint8_t *data, size_t size, const Planner &plan,
                 Decoded &out, uint64_t max_pixels = kMaxPixels);

} // namespace pg
