// GIF's block structure, for both system paths: libvips' and the Windows
// codecs' GIF readers take a cut file for a shorter one, and their writers
// write one frame well but animations not as the tool wants them. So the
// tool checks a source's blocks itself, and writes an animation as frames
// saved alone by the system, then put together here.
#pragma once

#include "image.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pg {

// One block after the header and its colour table.
struct GifBlock {
  enum Kind {
    Extension, // 0x21, a label, sub-blocks
    Picture,   // 0x2C, a descriptor, a colour table, LZW data in sub-blocks
    Trailer,   // 0x3B
    Unknown,   // a byte that starts no block
    Cut,       // a block that runs past the end of the data
    End,       // the end of the data, between blocks
  };
  Kind kind = End;
  size_t start = 0;  // its first byte
  size_t end = 0;    // just past its last
  uint8_t label = 0; // an extension's
};

// Walks the blocks of a GIF in memory, in order.
class GifBlocks {
public:
  GifBlocks(const uint8_t *data, size_t size);
  // Whether the header and its colour table are whole.
  bool header_whole() const { return at_ <= n_ && n_ >= 13; }
  // The block at the walk's place, which moves past it; after a Trailer,
  // an Unknown, a Cut or the End, the same again.
  GifBlock next();

private:
  bool sub_blocks(); // from at_ to just past the empty one; false if cut
  const uint8_t *d_;
  size_t n_;
  size_t at_;
  GifBlock last_;
  bool stopped_ = false;
};

// Whether a GIF's blocks run to their ends. A missing trailer after the
// last whole block is accepted, as viewers do; a byte that starts no block
// is left for the loader to judge.
bool gif_is_whole(const uint8_t *data, size_t size);

// The parts of a one-frame GIF that an animation is made of.
struct GifFrame {
  std::vector<uint8_t> loop;    // the application extension, as written
  std::vector<uint8_t> palette; // the colour table the frame uses
  unsigned palette_bits = 0;    // its size as the GIF's 3-bit field
  bool transparent = false;
  uint8_t transparent_index = 0;
  std::vector<uint8_t> place; // left, top, width, height
  bool interlaced = false;
  std::vector<uint8_t> data; // LZW code size and sub-blocks
};

// The first frame of a GIF that a system encoder wrote; throws
// Failure(kWriteFailed) when it is not one.
GifFrame gif_frame(const std::vector<uint8_t> &gif);

// An animation of `frames` (each of width x height, as anim says: their
// delays and loop count). Every frame is drawn whole and, when any has
// transparent pixels, cleared after it is shown, so that each frame shows
// exactly its own pixels. The loop extension is the first frame's.
std::vector<uint8_t> gif_join(const std::vector<GifFrame> &frames, int width,
                              int height, const Animation &anim);

// The application extension (NETSCAPE2.0) for an animation shown `loop`
// times in all, 0 for ever, as libvips counts; none for once.
std::vector<uint8_t> gif_loop_block(int loop);

// Marks colour `index` of the first picture transparent, in the graphic
// control extension before it (added when it has none), and the file as of
// the version that has one.
void gif_mark_transparent(std::vector<uint8_t> &gif, uint8_t index);

} // namespace pg
