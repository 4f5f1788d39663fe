/*
 * Walks the blocks of a GIF held in memory, and on that walk builds a check for cut files, the
 * extraction of a frame from a one-picture GIF, and the marking of a transparent colour.
 * Animations go the other way: frames extracted from separately encoded files are joined behind
 * one new header, each with its own control extension and colour table. The walker keeps a pointer
 * into the caller's bytes, so these must stay in place while it is in use.
 */
#include "gif.h"

#include <algorithm>
#include <cstring>

namespace pg {

namespace {

// A colour table's bytes from its 3-bit size field.
size_t table_bytes(uint8_t flags) { return size_t(3) << ((flags & 7) + 1); }

} // namespace

// The signature takes 6 bytes and the screen descriptor 7. The top bit of byte 10 announces a
// global colour table, whose size is in the low 3 bits: 0xF7 adds 768 bytes, for 256 colours. at_
// may land past the end here, which header_whole then reports.
GifBlocks::GifBlocks(const uint8_t *data, size_t size)
    : d_(data), n_(size), at_(13) {
  if (n_ >= 13 && (d_[10] & 0x80))
    at_ += table_bytes(d_[10]);
}

// Each sub-block is a length byte and that many bytes; a length of 0 ends the chain. For 2, a, b,
// 0 at_ advances by 1, 2 and 1. A length that reaches past the data ends the loop and counts as
// cut, as does a missing 0.
bool GifBlocks::sub_blocks() {
  while (at_ < n_) {
    const size_t len = d_[at_++];
    if (len == 0)
      return true;
    at_ += len;
  }
  return false;
}

GifBlock GifBlocks::next() {
  if (stopped_)
    return last_;
  GifBlock b;
  b.start = at_;
  // Must come first: at_ may already be past n_, and the reads and the subtraction below rely on
  // at_ being no greater than n_.
  if (!header_whole()) {
    b.kind = GifBlock::Cut;
  } else if (at_ == n_) {
    b.kind = GifBlock::End;
  } else {
    const uint8_t kind = d_[at_++];
    if (kind == 0x3B) {
      b.kind = GifBlock::Trailer;
    } else if (kind == 0x21) {
      b.kind = GifBlock::Extension;
      if (at_ >= n_) {
        b.kind = GifBlock::Cut;
      } else {
        b.label = d_[at_++];
        if (!sub_blocks())
          b.kind = GifBlock::Cut;
      }
    } else if (kind == 0x2C) {
      b.kind = GifBlock::Picture;
      if (n_ - at_ < 9) {
        b.kind = GifBlock::Cut;
      } else {
        // The ninth descriptor byte, after four 16-bit numbers for place and size; its top bit
        // announces a local colour table.
        const uint8_t flags = d_[at_ + 8];
        at_ += 9;
        if (flags & 0x80)
          at_ += table_bytes(flags);
        // The LZW code size, then the data.
        if (at_ >= n_ || (++at_, !sub_blocks()))
          b.kind = GifBlock::Cut;
      }
    } else {
      b.kind = GifBlock::Unknown;
    }
  }
  // A cut block may have pushed at_ past the data; clamping keeps start to end usable as a range.
  b.end = std::min(at_, n_);
  // These kinds end the walk. The block is kept, so that further calls return it again without
  // reading on.
  if (b.kind != GifBlock::Extension && b.kind != GifBlock::Picture) {
    stopped_ = true;
    last_ = b;
  }
  return b;
}

bool gif_is_whole(const uint8_t *data, size_t size) {
  GifBlocks blocks(data, size);
  for (;;) {
    switch (blocks.next().kind) {
    case GifBlock::Extension:
    case GifBlock::Picture:
      continue;
    case GifBlock::Cut:
      return false;
    case GifBlock::Trailer:
    case GifBlock::Unknown:
    case GifBlock::End:
      return true;
    }
  }
}

GifFrame gif_frame(const std::vector<uint8_t> &g) {
  const auto bad = [] {
    return Failure(kWriteFailed, "the GIF encoder wrote an unexpected file");
  };
  if (g.size() < 13 || std::memcmp(g.data(), "GIF8", 4) != 0)
    throw bad();
  GifFrame f;
  GifBlocks blocks(g.data(), g.size());
  if (!blocks.header_whole())
    throw bad();
  // The table lies inside g because header_whole has passed. It serves as the palette unless the
  // picture brings its own.
  if (g[10] & 0x80) {
    f.palette_bits = g[10] & 7;
    f.palette.assign(g.begin() + 13, g.begin() + 13 + table_bytes(g[10]));
  }
  for (;;) {
    const GifBlock b = blocks.next();
    const auto first = g.begin() + static_cast<std::ptrdiff_t>(b.start);
    const auto last = g.begin() + static_cast<std::ptrdiff_t>(b.end);
    if (b.kind == GifBlock::Extension) {
      // Introducer, label, size 4, flags, delay, index.
      if (b.label == 0xF9 && b.end - b.start >= 8) {
        // Byte 3 holds the flags, with transparency in the lowest bit; the delay fills bytes 4 and
        // 5, and the index is byte 6.
        f.transparent = g[b.start + 3] & 1;
        f.transparent_index = g[b.start + 6];
      }
      if (b.label == 0xFF)
        f.loop.assign(first, last);
      continue;
    }
    // The walk ended without a whole picture. This throw also ends the loop, as next would repeat
    // that block for ever.
    if (b.kind != GifBlock::Picture)
      throw bad();
    f.place.assign(first + 1, first + 9);
    const uint8_t flags = g[b.start + 9];
    f.interlaced = flags & 0x40;
    // The descriptor takes 10 bytes with its 0x2C. A local table, if there is one, comes next and
    // replaces the global palette; what remains runs from the LZW code size to the closing empty
    // sub-block.
    size_t data = b.start + 10;
    if (flags & 0x80) {
      f.palette_bits = flags & 7;
      f.palette.assign(
          g.begin() + static_cast<std::ptrdiff_t>(data),
          g.begin() + static_cast<std::ptrdiff_t>(data + table_bytes(flags)));
      data += table_bytes(flags);
    }
    f.data.assign(g.begin() + static_cast<std::ptrdiff_t>(data), last);
    return f;
  }
}

std::vector<uint8_t> gif_join(const std::vector<GifFrame> &frames, int width,
                              int height, const Animation &anim) {
  // Settled over all frames first, since one transparent frame changes the disposal of every
  // frame.
  bool transparency = false;
  for (const GifFrame &f : frames)
    transparency = transparency || f.transparent;
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  const auto put16 = [&out](unsigned x) {
    out.push_back(static_cast<uint8_t>(x));
    out.push_back(static_cast<uint8_t>(x >> 8));
  };
  put16(static_cast<unsigned>(width));
  put16(static_cast<unsigned>(height));
  out.insert(out.end(), {0, 0, 0}); // no global colour table
  if (!frames.empty())
    out.insert(out.end(), frames[0].loop.begin(), frames[0].loop.end());
  const uint8_t disposal = transparency ? 2 : 1;
  for (size_t i = 0; i < frames.size(); ++i) {
    const GifFrame &f = frames[i];
    // Milliseconds are rounded to GIF's hundredths of a second: 44 gives 4 and 45 gives 5. A frame
    // without a delay gets 10, a tenth of a second.
    const int delay = i < anim.delays.size() ? (anim.delays[i] + 5) / 10 : 10;
    out.insert(out.end(),
               {0x21, 0xF9, 4,
                static_cast<uint8_t>(disposal << 2 | (f.transparent ? 1 : 0))});
    put16(static_cast<unsigned>(std::min(std::max(delay, 0), 65535)));
    out.insert(out.end(), {f.transparent_index, 0});
    out.push_back(0x2C);
    out.insert(out.end(), f.place.begin(), f.place.end());
    // The header has no global table, so each frame's palette goes in as a local one, even where
    // its source had it as global.
    out.push_back(static_cast<uint8_t>((f.palette.empty() ? 0 : 0x80) |
                                       (f.interlaced ? 0x40 : 0) |
                                       f.palette_bits));
    out.insert(out.end(), f.palette.begin(), f.palette.end());
    out.insert(out.end(), f.data.begin(), f.data.end());
  }
  out.push_back(0x3B);
  return out;
}

std::vector<uint8_t> gif_loop_block(int loop) {
  // A GIF without this block plays once. Otherwise 3 showings are stored as 2, and 0 or less as 0,
  // which repeats for ever; totals above 65536 are capped.
  if (loop == 1)
    return {};
  // The extension's count is of the showings after the first.
  const unsigned n =
      loop <= 0 ? 0 : static_cast<unsigned>(std::min(loop - 1, 65535));
  const uint8_t block[] = {0x21,
                           0xFF,
                           11,
                           'N',
                           'E',
                           'T',
                           'S',
                           'C',
                           'A',
                           'P',
                           'E',
                           '2',
                           '.',
                           '0',
                           3,
                           1,
                           static_cast<uint8_t>(n),
                           static_cast<uint8_t>(n >> 8),
                           0};
  return std::vector<uint8_t>(block, block + sizeof block);
}

void gif_mark_transparent(std::vector<uint8_t> &gif, uint8_t index) {
  if (gif.size() < 13 || std::memcmp(gif.data(), "GIF8", 4) != 0)
    return;
  GifBlocks blocks(gif.data(), gif.size());
  for (;;) {
    const GifBlock b = blocks.next();
    // A control extension already there is changed in place, so its delay and disposal survive.
    if (b.kind == GifBlock::Extension && b.label == 0xF9 &&
        b.end - b.start >= 8 && gif[b.start + 2] == 4) {
      gif[b.start + 3] |= 0x01;
      gif[b.start + 6] = index;
      break;
    }
    // No control extension came first, so one with no delay is put before the picture. The
    // insertion may move the vector's storage, which blocks still points into, so the walk must
    // stop here.
    if (b.kind == GifBlock::Picture) {
      const uint8_t control[] = {0x21, 0xF9, 0x04, 0x01, 0, 0, index, 0};
      gif.insert(gif.begin() + static_cast<std::ptrdiff_t>(b.start), control,
                 control + sizeof control);
      break;
    }
    // No whole picture was found: the file is left as it was, version included.
    if (b.kind != GifBlock::Extension)
      return;
  }
  // Reached only after a mark was made. GIF87a has no control extension, so bytes 3 to 5 must name
  // the later version.
  std::memcpy(gif.data() + 3, "89a", 3);
}

} // namespace pg
