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

void exif_reset_orientation(std::vector<uint8_t> &t) {
  const size_t n = t.size();
  if (n < 8)
    return;
  const bool le = t[0] == 'I';
  auto u16 = [&](size_t at) -> unsigned {
    return le ? t[at] | t[at + 1] << 8 : t[at] << 8 | t[at + 1];
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return le ? uint32_t(t[at]) | uint32_t(t[at + 1]) << 8 |
                    uint32_t(t[at + 2]) << 16 | uint32_t(t[at + 3]) << 24
              : uint32_t(t[at]) << 24 | uint32_t(t[at + 1]) << 16 |
                    uint32_t(t[at + 2]) << 8 | uint32_t(t[at + 3]);
  };
  const size_t ifd = u32(4);
  if (ifd > n || n - ifd < 2)
    return;
  const size_t count = u16(ifd);
  for (size_t i = 0; i < count; ++i) {
    const size_t e = ifd + 2 + 12 * i;
    if (e > n || n - e < 12)
      return;
    if (u16(e) == 0x0112 && u16(e + 2) == 3 && u32(e + 4) == 1) {
      t[e + 8] = le ? 1 : 0;
      t[e + 9] = le ? 0 : 1;
      return;
    }
  }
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
