// Encoders of the fast path, writing into memory.
#pragma once

#include "image.h"

#include <cstdint>
#include <vector>

namespace pg {

// Quality 90, optimised Huffman tables, 4:2:0 chroma. Grey stays grey;
// the image must have no alpha.
std::vector<uint8_t> encode_jpeg(const Image &img, const Metadata &meta);
// Compression level 6, libpng's adaptive filters.
std::vector<uint8_t> encode_png(const Image &img, const Metadata &meta);
// Lossy, quality 90; grey becomes RGB, alpha is kept.
std::vector<uint8_t> encode_webp(const Image &img, const Metadata &meta);

// The metadata blocks that img may carry: an ICC profile of another colour
// model is dropped; EXIF says upright and img's size.
Metadata metadata_for(const Metadata &meta, const Image &img);

} // namespace pg
