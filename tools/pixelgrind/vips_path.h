// The general path: every format the machine's libvips reads or writes.
// libvips and its hundred-odd dependencies are loaded with dlopen only when
// such a file comes along, so JPEG, PNG and WebP never pay for them.
#pragma once

#include "image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pg {

// Whether libvips can be loaded and can write files with this extension
// (".tif", say). Sets `why` when not.
bool vips_can_save(const std::string &extension, std::string &why);

// Decodes and resizes like decode_fast. Throws Failure(kBadSource) when
// libvips is missing or cannot read the file. `bmp`: the file starts like a
// BMP, the one format for which ImageMagick's loader is let in.
void vips_decode(const std::string &path, const Planner &plan, Decoded &out,
                 bool bmp);

// Encodes with the libvips saver for `extension`. Throws
// Failure(kWriteFailed).
std::vector<uint8_t> vips_encode(const Image &img, const Metadata &meta,
                                 const std::string &extension);

} // namespace pg
