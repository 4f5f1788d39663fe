// EXIF: the orientation read with libexif; orientation and pixel size
// updated in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pg {

// Strips a leading "Exif\0\0" so that the bytes start at the TIFF header.
std::vector<uint8_t> exif_tiff(const uint8_t *data, size_t size);

// Reads up to n bytes at an offset of a file; fewer at its end.
using ReadAt = std::function<size_t(uint8_t *into, size_t n, uint64_t offset)>;

// The EXIF of a classic TIFF file, which keeps it in its own directories
// rather than in a block: its first directory's camera, date, author and
// orientation tags and its Exif, GPS and interoperability directories, as
// an EXIF structure in the file's byte order. Empty when there is none or
// the file cannot be parsed; values that point outside the file, or over
// 64 KB, are left out.
std::vector<uint8_t> tiff_file_exif(const ReadAt &read, uint64_t size);

// Orientation 1..8 of EXIF data in TIFF form; 1 when absent or invalid.
int exif_orientation(const std::vector<uint8_t> &tiff);

// For the resized image: sets the orientation tag of IFD0 to 1 (upright)
// and the pixel dimensions of the Exif directory to width and height, in
// place, leaving every other byte as it was, maker notes included.
void exif_mark_resized(std::vector<uint8_t> &tiff, int width, int height);

// Adds EXIF to a classic TIFF file whose writer left it out: the EXIF's
// Exif, GPS and interoperability directories are appended in the file's
// byte order and linked from its first directory, which also gains the
// EXIF's first-directory tags it lacks (camera, date, orientation ...)
// other than those that describe the image data. Values are copied as
// they are; a maker note that points outside itself may lose its parts.
// Leaves the file alone when either cannot be parsed.
void tiff_add_exif(std::vector<uint8_t> &file,
                   const std::vector<uint8_t> &exif);

// Puts a bare JPEG XL codestream into the container format with an Exif
// and an xml (XMP) box, which the codestream alone cannot hold. Leaves
// `file` alone when there is nothing to add or it is not a bare codestream.
void jxl_add_metadata(std::vector<uint8_t> &file,
                      const std::vector<uint8_t> &exif, const std::string &xmp);

// Sets an XMP packet's tiff:Orientation, attribute or element, to 1.
void xmp_reset_orientation(std::string &xmp);

// The colour space signature of an ICC profile ("RGB ", "GRAY", "CMYK"),
// or an empty string when the profile is too short.
const char *icc_colour_space(const std::vector<uint8_t> &icc, char buf[5]);

// The rendering intent an ICC profile's header names (0 perceptual, 1
// relative colorimetric, 2 saturation, 3 absolute colorimetric): what
// colour-managed viewers convert with. 0 when absent or out of range.
unsigned icc_rendering_intent(const std::vector<uint8_t> &icc);

} // namespace pg
