// The general path: every format the machine's libvips reads or writes.
// libvips and its hundred-odd dependencies are loaded only when such a file
// comes along, so JPEG, PNG and WebP never pay for them.
#pragma once

#include "files.h"
#include "image.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pg {

// Whether libvips can be loaded and can write files with this extension
// (".tif", say). Sets `why` when not.
bool vips_can_save(const std::string &extension, std::string &why);

// Decodes and resizes like decode_fast: rows are pulled from libvips a
// strip at a time into the resampler, so the decoded image is never whole
// in memory. TIFF is read through the source's descriptor (libvips reads
// it with read and seek), everything else from the bytes in memory; libvips
// never opens the path again. Throws Failure(kBadSource) when libvips is
// missing or cannot read the data. `all_frames`: an animated GIF or WebP
// keeps every frame (see Animation); otherwise, and for other multi-page
// files, the first frame or page is read.
void vips_decode(SourceFile &source, const Planner &plan, Decoded &out,
                 bool all_frames);

// Encodes with the libvips saver for `extension`; an image of several
// frames is saved as an animation. Throws Failure(kWriteFailed).
std::vector<uint8_t> vips_encode(const Image &img, const Metadata &meta,
                                 const std::string &extension,
                                 const Animation &animation = Animation());

} // namespace pg
