#include "exif.h"

#include <cstring>
#include <libexif/exif-data.h>

namespace pg {

std::vector<uint8_t> exif_tiff(const uint8_t *data, size_t size) {
  if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
    data += 6;
    size -= 6;
  }
  if (size < 8 || !(std::memcmp(data, "II*\0", 4) == 0 ||
                    std::memcmp(data, "MM\0*", 4) == 0))
    return {};
  return std::vector<uint8_t>(data, data + size);
}

int exif_orientation(const std::vector<uint8_t> &tiff) {
  if (tiff.empty())
    return 1;
  std::vector<uint8_t> buf(6 + tiff.size());
  std::memcpy(buf.data(), "Exif\0\0", 6);
  std::memcpy(buf.data() + 6, tiff.data(), tiff.size());
  ExifData *ed = exif_data_new();
  if (!ed)
    return 1;
  // Reading only: no repairs, no maker note parsing.
  exif_data_unset_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_set_option(ed, EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
  exif_data_load_data(ed, buf.data(), static_cast<unsigned>(buf.size()));
  int o = 1;
  ExifEntry *e =
      exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (e && e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->data &&
      e->size >= 2) {
    const int v = exif_get_short(e->data, exif_data_get_byte_order(ed));
    if (v >= 1 && v <= 8)
      o = v;
  }
  exif_data_unref(ed);
  return o;
}

namespace {

// In-place access to the entries of a TIFF structure's directories: values
// are changed where they stand, so maker notes and every offset stay valid.
class TiffEntries {
public:
  explicit TiffEntries(std::vector<uint8_t> &t) : t_(t), le_(t[0] == 'I') {}

  size_t first_ifd() const { return t_.size() < 8 ? 0 : u32(4); }

  // Offset of the 12-byte entry for tag in the directory at ifd, or 0.
  size_t find(size_t ifd, unsigned tag) const {
    const size_t n = t_.size();
    if (ifd < 8 || ifd > n || n - ifd < 2)
      return 0;
    const size_t count = u16(ifd);
    for (size_t i = 0; i < count; ++i) {
      const size_t e = ifd + 2 + 12 * i;
      if (e > n || n - e < 12)
        return 0;
      if (u16(e) == tag)
        return e;
    }
    return 0;
  }

  // Sets a single SHORT or LONG value; a value a SHORT cannot hold is left.
  void set(size_t e, uint32_t value) {
    if (!e || u32(e + 4) != 1)
      return;
    const unsigned type = u16(e + 2);
    if (type == 3 && value <= 0xffff) {
      put(e + 8, value, 2);
    } else if (type == 4) {
      put(e + 8, value, 4);
    }
  }

  uint32_t long_value(size_t e) const {
    return e && u16(e + 2) == 4 && u32(e + 4) == 1 ? u32(e + 8) : 0;
  }

private:
  unsigned u16(size_t at) const {
    return le_ ? t_[at] | t_[at + 1] << 8 : t_[at] << 8 | t_[at + 1];
  }
  uint32_t u32(size_t at) const {
    return le_ ? uint32_t(t_[at]) | uint32_t(t_[at + 1]) << 8 |
                     uint32_t(t_[at + 2]) << 16 | uint32_t(t_[at + 3]) << 24
               : uint32_t(t_[at]) << 24 | uint32_t(t_[at + 1]) << 16 |
                     uint32_t(t_[at + 2]) << 8 | uint32_t(t_[at + 3]);
  }
  void put(size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      t_[at + static_cast<size_t>(le_ ? i : bytes - 1 - i)] =
          static_cast<uint8_t>(v >> (8 * i));
  }

  std::vector<uint8_t> &t_;
  bool le_;
};

} // namespace

void exif_mark_resized(std::vector<uint8_t> &t, int width, int height) {
  if (t.size() < 8)
    return;
  TiffEntries entries(t);
  const size_t ifd0 = entries.first_ifd();
  entries.set(entries.find(ifd0, 0x0112), 1); // Orientation: upright
  // The image size that viewers show in their file properties.
  const size_t exif_ifd = entries.long_value(entries.find(ifd0, 0x8769));
  entries.set(entries.find(exif_ifd, 0xA002), static_cast<uint32_t>(width));
  entries.set(entries.find(exif_ifd, 0xA003), static_cast<uint32_t>(height));
}

void xmp_reset_orientation(std::string &xmp) {
  static const char kName[] = "tiff:Orientation";
  for (size_t at = xmp.find(kName); at != std::string::npos;
       at = xmp.find(kName, at + 1)) {
    // tiff:Orientation="6" or <tiff:Orientation>6</tiff:Orientation>
    size_t v = at + sizeof kName - 1;
    if (v + 1 < xmp.size() && xmp[v] == '=' &&
        (xmp[v + 1] == '"' || xmp[v + 1] == '\''))
      v += 2;
    else if (v < xmp.size() && xmp[v] == '>')
      v += 1;
    else
      continue;
    if (v < xmp.size() && xmp[v] >= '1' && xmp[v] <= '8' &&
        (v + 1 == xmp.size() || xmp[v + 1] < '0' || xmp[v + 1] > '9'))
      xmp[v] = '1';
  }
}

const char *icc_colour_space(const std::vector<uint8_t> &icc, char buf[5]) {
  buf[0] = 0;
  if (icc.size() >= 128) {
    std::memcpy(buf, icc.data() + 16, 4);
    buf[4] = 0;
  }
  return buf;
}

} // namespace pg
