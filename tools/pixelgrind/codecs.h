// The codecs of the fast path, one file per format, each holding its reader
// and its writer: jpeg.cpp, png.cpp, webp.cpp; on Linux tiff.cpp reads
// TIFF's common layouts. Every other format goes through the system's
// codecs (system_codecs.h). This file keeps what they
// share: telling the formats apart, the checks every reader makes on a header,
// and the metadata every writer puts out.
#pragma once

#include "image.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace pg {

enum class Format { Unknown, Jpeg, Png, Webp, Tiff };

Format sniff(const uint8_t *data, size_t size);

// Decodes and resizes the source to the size that `plan` picks from the
// header, reading it a slice at a time. Returns false when the image needs
// the general path (animated WebP, for instance); throws Failure(kBadSource)
// when the data is broken or claims more than limits.max_pixels, and
// whatever the planner throws (Failure(kBadArguments) for a request over
// the limits or the memory budget). The decoders' own allocations keep
// within limits.memory_bytes.
bool decode_fast(ByteSource &src, const Planner &plan, Decoded &out,
                 const Limits &limits = Limits());
// The same from memory.
bool decode_fast(const uint8_t *data, size_t size, const Planner &plan,
                 Decoded &out, const Limits &limits = Limits());

// Readers, as decode_fast for one format. decode_webp returns false for an
// animation.
void decode_jpeg(ByteSource &src, const Planner &plan, Decoded &out,
                 const Limits &limits);
void decode_png(ByteSource &src, const Planner &plan, Decoded &out,
                const Limits &limits);
bool decode_webp(ByteSource &src, const Planner &plan, Decoded &out,
                 const Limits &limits);
// TIFF's common layouts (tiff.cpp, where libtiff is built in: not on
// Windows, whose own codec reads TIFF); false for the others, before
// anything of `out` is set.
bool decode_tiff(ByteSource &src, const Planner &plan, Decoded &out,
                 const Limits &limits);

// Writers, into memory. Throw Failure(kWriteFailed).
// Quality 90, optimised Huffman tables, 4:2:0 chroma. Grey stays grey;
// the image must have no alpha.
std::vector<uint8_t> encode_jpeg(const Image &img, const Metadata &meta);

// The same a few rows at a time, for rows that stream past; the metadata
// as metadata_for gives it.
struct JpegEncoder;
class JpegWriter {
public:
  JpegWriter(int width, int height, int channels, const Metadata &meta);
  ~JpegWriter();
  JpegWriter(const JpegWriter &) = delete;
  JpegWriter &operator=(const JpegWriter &) = delete;
  void write_rows(const uint8_t *rows, int n);
  std::vector<uint8_t> finish();

private:
  std::unique_ptr<JpegEncoder> e_;
  size_t stride_;
};
// Compression level 6, adaptive filters. The image data is compressed
// whole where the build and memory_bytes, the run's budget, allow (see
// deflate.h), through libpng's zlib stream otherwise.
std::vector<uint8_t> encode_png(const Image &img, const Metadata &meta,
                                uint64_t memory_bytes = uint64_t(1024) << 20);
// Lossy, quality 90; grey becomes RGB, alpha is kept.
std::vector<uint8_t> encode_webp(const Image &img, const Metadata &meta);

// For readers: throws Failure(kBadSource) for an image without pixels or
// with more than max_pixels.
void check_size(int w, int h, uint64_t max_pixels);
// For readers: the planned size; throws Failure(kBadArguments) when it has
// no pixels.
Plan checked_plan(const Planner &plan, const Header &h);

// For writers: the metadata blocks that img may carry: an ICC profile of
// another colour model is dropped; EXIF says upright and img's size.
Metadata metadata_for(const Metadata &meta, const Image &img);

} // namespace pg
