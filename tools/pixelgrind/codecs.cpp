/*
 * Tells an image's format from its first bytes and passes the source to that format's reader; a
 * false result means the image was not decoded here. The rest are shared steps around a reader or
 * writer: refusing sizes out of range, running the planner on a header, and fitting the metadata
 * to the finished image.
 */
#include "codecs.h"

#include "exif.h"

#include <cstring>
#include <string>

namespace pg {

Format sniff(const uint8_t *d, size_t n) {
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF)
    return Format::Jpeg;
  if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0)
    return Format::Png;
  if (n >= 12 && std::memcmp(d, "RIFF", 4) == 0 &&
      std::memcmp(d + 8, "WEBP", 4) == 0)
    return Format::Webp;
  if (n >= 4 &&
      (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0 ||
       std::memcmp(d, "II+\0", 4) == 0 || std::memcmp(d, "MM\0+", 4) == 0))
    return Format::Tiff;
  return Format::Unknown;
}

bool decode_fast(ByteSource &src, const Planner &plan, Decoded &out,
                 const Limits &limits) {
  uint8_t head[16];
  // A source shorter than 16 bytes needs no special case: sniff tests the length before it
  // compares a signature, and falls through to Unknown.
  const size_t n = src.read_at(head, sizeof head, 0);
  switch (sniff(head, n)) {
  case Format::Jpeg:
    decode_jpeg(src, plan, out, limits);
    return true;
  case Format::Png:
    decode_png(src, plan, out, limits);
    return true;
  case Format::Webp:
    return decode_webp(src, plan, out, limits);
  case Format::Tiff:
#ifdef PG_HAVE_LIBTIFF
    return decode_tiff(src, plan, out, limits);
#else
    return false;
#endif
  case Format::Unknown:
    break;
  }
  return false;
}

bool decode_fast(const uint8_t *data, size_t size, const Planner &plan,
                 Decoded &out, const Limits &limits) {
  MemorySource src(data, size);
  return decode_fast(src, plan, out, limits);
}

void check_size(int w, int h, uint64_t max_pixels) {
  if (w <= 0 || h <= 0)
    throw Failure(kBadSource, "image has no pixels");
  // Both factors are widened first: 65536 x 65536 is 2^32, which would overflow a 32-bit int
  // before the comparison.
  if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > max_pixels)
    throw Failure(kBadSource,
                  "image of " + std::to_string(w) + "x" + std::to_string(h) +
                      " pixels exceeds the limit of " +
                      std::to_string(max_pixels / 1000000) + " megapixels");
}

Plan checked_plan(const Planner &plan, const Header &h) {
  Plan p = plan(h);
  if (p.width <= 0 || p.height <= 0)
    throw Failure(kBadArguments, "target size has no pixels");
  return p;
}

Metadata metadata_for(const Metadata &meta, const Image &img) {
  Metadata m = meta;
  char cs[5];
  const char *space = icc_colour_space(m.icc, cs);
  const bool grey = img.channels <= 2;
  // ICC colour space names are padded to four characters, hence the blank in "RGB "; one and two
  // channels both count as grey.
  if (std::strcmp(space, grey ? "GRAY" : "RGB ") != 0)
    m.icc.clear();
  if (!m.exif.empty())
    exif_mark_resized(m.exif, img.width, img.height);
  xmp_reset_orientation(m.xmp);
  return m;
}

} // namespace pg
