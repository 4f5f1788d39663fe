// PNG's image data compressed whole: the rows filtered in memory, each
// with the filter that suits it, and deflated in one call to libdeflate,
// several times faster than zlib's stream at the same size. Only where the
// build has libdeflate (PG_HAVE_LIBDEFLATE); the PNG writer keeps libpng's
// own zlib stream for the others and for images too large to hold twice.
#pragma once

#include "image.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pg {

// The filtered rows of img (a filter type byte, then the row), as a PNG
// decoder unfilters them: each row takes the filter whose output has the
// smallest sum of absolute values, counting bytes as signed, which is the
// heuristic libpng writes with.
// out holds png_filtered_bytes of the image.
void png_filter_rows(const Image &img, uint8_t *out);

// Bytes of the filtered rows of a width x height x channels image.
uint64_t png_filtered_bytes(int width, int height, int channels);

#ifdef PG_HAVE_LIBDEFLATE
// The zlib stream of data at the given level (1-12), into out, which
// holds zlib_compress_bound(size) bytes; its size, 0 when the compressor
// cannot be allocated.
size_t zlib_compress_whole(const uint8_t *data, size_t size, int level,
                           uint8_t *out);
size_t zlib_compress_bound(size_t size);

// The CRC of a PNG chunk, over its type and data.
uint32_t png_chunk_crc(const uint8_t *type_and_data, size_t size);
#endif

} // namespace pg
