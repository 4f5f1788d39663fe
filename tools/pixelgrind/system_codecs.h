// The general path: every format the machine's own codec library reads or
// writes, for whatever the fast path (codecs.h) does not take. One
// implementation per system: libvips on Linux (system_codecs_vips.cpp for
// reading, system_codecs_vips_save.cpp for writing, through
// vips_binding.h), loaded only when such a file comes along, so JPEG, PNG,
// WebP and most TIFF never pay for it and its hundred-odd dependencies; the
// Windows Imaging Component on Windows (system_codecs_wic.cpp for reading,
// system_codecs_wic_save.cpp for writing, system_codecs_wic_gif.cpp for
// animated GIF, through wic.h), with the codecs that machine has. Both
// check and write GIF's blocks through gif.h.
#pragma once

#include "files.h"
#include "image.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pg {

// Whether files with this extension (".tif", say) can be written. Sets
// `why` when not.
bool system_can_save(const std::string &extension, std::string &why);

// Whether targets with this extension can hold an animation (a GIF, and on
// Linux a WebP too): only then are a source's frames all read.
bool system_keeps_animation(const std::string &extension);

// Decodes and resizes like decode_fast, with rows handed to the resampler
// a strip at a time, so that the decoded image is never whole in memory
// where the codec allows. Throws Failure(kBadSource) when the data cannot
// be read. `all_frames`: an animated GIF or WebP keeps every frame (see
// Animation) where the system can tell them apart; otherwise, and for other
// multi-page files, the first frame or page is read. What the codec holds
// keeps within limits.memory_bytes.
void system_decode(SourceFile &source, const Planner &plan, Decoded &out,
                   bool all_frames, const Limits &limits);

// Encodes for `extension`; an image of several frames is saved as an
// animation. Throws Failure(kWriteFailed).
std::vector<uint8_t> system_encode(const Image &img, const Metadata &meta,
                                   const std::string &extension,
                                   const Animation &animation = Animation());

} // namespace pg
