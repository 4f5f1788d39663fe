// The headers of the Netpbm formats (PBM, PGM, PPM and PFM), which libvips
// reads on Linux: its loader takes a size it cannot parse (a sign, a
// number beyond 32 bits) or a maximum value of 0 for an image of one
// pixel, so the tool checks the header itself first.
#pragma once

#include "image.h"

#include <cstddef>
#include <cstdint>

namespace pg {

// Whether the data starts as a Netpbm file does ("P1" to "P6", "PF", "Pf").
bool is_pnm(const uint8_t *data, size_t size);

// Throws Failure(kBadSource) unless the header at the start of `data` (its
// first bytes, at least the header's) is whole and gives a width and a
// height from 1, within limits.max_pixels together, and a maximum value
// from 1 to 65535 (a non-zero scale for PFM).
void check_pnm_header(const uint8_t *data, size_t size, const Limits &limits);

} // namespace pg
