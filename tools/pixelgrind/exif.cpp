#include "exif.h"

#include <algorithm>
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

// A TIFF structure's numbers, in its own byte order ("II" little-endian,
// "MM" big-endian).
unsigned tiff_u16(const uint8_t *p, bool le) {
  return le ? p[0] | p[1] << 8 : p[0] << 8 | p[1];
}
uint32_t tiff_u32(const uint8_t *p, bool le) {
  return le ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                  uint32_t(p[3]) << 24
            : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 |
                  uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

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
  unsigned u16(size_t at) const { return tiff_u16(&t_[at], le_); }
  uint32_t u32(size_t at) const { return tiff_u32(&t_[at], le_); }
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

namespace {

// One directory entry, its value in the byte order of the file it goes to.
struct Entry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  std::vector<uint8_t> value;
};

// Size of one element of each TIFF type, and of the unit that a change of
// byte order reverses (a RATIONAL is two LONGs); 0 for unknown types.
int type_size(unsigned type) {
  static const int kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < sizeof kSizes / sizeof kSizes[0] ? kSizes[type] : 0;
}
int unit_size(unsigned type) {
  return type == 5 || type == 10 ? 4 : type_size(type);
}

class Reader {
public:
  Reader(const std::vector<uint8_t> &t)
      : t_(t), le_(t.size() >= 2 && t[0] == 'I') {}
  bool le() const { return le_; }
  bool has(size_t at, size_t n) const {
    return at <= t_.size() && t_.size() - at >= n;
  }
  unsigned u16(size_t at) const { return tiff_u16(&t_[at], le_); }
  uint32_t u32(size_t at) const { return tiff_u32(&t_[at], le_); }

  // The entries of the directory at `ifd`, values turned to the byte order
  // `to_le`; false when the directory does not fit in the data.
  bool entries(size_t ifd, bool to_le, std::vector<Entry> &out) const {
    if (ifd < 8 || !has(ifd, 2))
      return false;
    const size_t n = u16(ifd);
    if (!has(ifd + 2, 12 * n))
      return false;
    for (size_t i = 0; i < n; ++i) {
      const size_t e = ifd + 2 + 12 * i;
      Entry en;
      en.tag = static_cast<uint16_t>(u16(e));
      en.type = static_cast<uint16_t>(u16(e + 2));
      en.count = u32(e + 4);
      const int size = type_size(en.type);
      if (size == 0 || en.count > (64u << 20) / size)
        continue;
      const size_t bytes = size_t(en.count) * size;
      const size_t at = bytes <= 4 ? e + 8 : u32(e + 8);
      if (!has(at, bytes))
        continue;
      en.value.assign(t_.begin() + at, t_.begin() + at + bytes);
      const int unit = unit_size(en.type);
      if (to_le != le_ && unit > 1)
        for (size_t u = 0; u + unit <= bytes; u += unit)
          std::reverse(en.value.begin() + u, en.value.begin() + u + unit);
      out.push_back(std::move(en));
    }
    return true;
  }

  // The offset held by a pointer entry (LONG or IFD), or 0.
  uint32_t pointer(size_t ifd, unsigned tag) const {
    if (ifd < 8 || !has(ifd, 2))
      return 0;
    const size_t n = u16(ifd);
    for (size_t i = 0; i < n && has(ifd + 2 + 12 * i, 12); ++i) {
      const size_t e = ifd + 2 + 12 * i;
      if (u16(e) == tag && (u16(e + 2) == 4 || u16(e + 2) == 13) &&
          u32(e + 4) == 1)
        return u32(e + 8);
    }
    return 0;
  }

private:
  const std::vector<uint8_t> &t_;
  bool le_;
};

class Writer {
public:
  Writer(std::vector<uint8_t> &f, bool le) : f_(f), le_(le) {}
  void put16(size_t at, unsigned v) {
    f_[at + (le_ ? 0 : 1)] = static_cast<uint8_t>(v);
    f_[at + (le_ ? 1 : 0)] = static_cast<uint8_t>(v >> 8);
  }
  void put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      f_[at + static_cast<size_t>(le_ ? i : 3 - i)] =
          static_cast<uint8_t>(v >> (8 * i));
  }
  std::vector<uint8_t> long_value(uint32_t v) {
    std::vector<uint8_t> b(4);
    for (int i = 0; i < 4; ++i)
      b[static_cast<size_t>(le_ ? i : 3 - i)] =
          static_cast<uint8_t>(v >> (8 * i));
    return b;
  }
  // Appends a directory and its values (word aligned, entries sorted by
  // tag as readers expect); returns its offset.
  uint32_t append(std::vector<Entry> entries, uint32_t next) {
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
    if (f_.size() % 2)
      f_.push_back(0);
    const size_t ifd = f_.size();
    f_.resize(ifd + 2 + 12 * entries.size() + 4, 0);
    put16(ifd, static_cast<unsigned>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry &en = entries[i];
      const size_t e = ifd + 2 + 12 * i;
      put16(e, en.tag);
      put16(e + 2, en.type);
      put32(e + 4, en.count);
      if (en.value.size() <= 4) {
        std::copy(en.value.begin(), en.value.end(), f_.begin() + e + 8);
      } else {
        if (f_.size() % 2)
          f_.push_back(0);
        put32(e + 8, static_cast<uint32_t>(f_.size()));
        f_.insert(f_.end(), en.value.begin(), en.value.end());
      }
    }
    put32(ifd + 2 + 12 * entries.size(), next);
    return static_cast<uint32_t>(ifd);
  }

private:
  std::vector<uint8_t> &f_;
  bool le_;
};

// An entry that points at a directory written at `at` (EXIF, GPS, interop).
Entry pointer_entry(Writer &w, unsigned tag, uint32_t at) {
  Entry e;
  e.tag = static_cast<uint16_t>(tag);
  e.type = 4;
  e.count = 1;
  e.value = w.long_value(at);
  return e;
}

// Tags of a first directory that describe the image data: the file's own
// writer has set them, and the EXIF's would describe another image.
bool describes_image_data(unsigned tag) {
  switch (tag) {
  case 254:
  case 255:
  case 256:
  case 257:
  case 258:
  case 259:
  case 262:
  case 263:
  case 266:
  case 273:
  case 277:
  case 278:
  case 279:
  case 280:
  case 281:
  case 284:
  case 290:
  case 291:
  case 292:
  case 293:
  case 296:
  case 282:
  case 283:
  case 317:
  case 318:
  case 319:
  case 320:
  case 321:
  case 322:
  case 323:
  case 324:
  case 325:
  case 330:
  case 338:
  case 339:
  case 340:
  case 341:
  case 347:
  case 513:
  case 514:
  case 529:
  case 530:
  case 531:
  case 532:
  case 700:
  case 34665:
  case 34853:
  case 34675:
  case 40965:
    return true;
  default:
    return tag >= 512 && tag <= 521;
  }
}

} // namespace

namespace {

// The first directory's tags that EXIF keeps there: they say who made the
// image, when and with what, and how it is turned, not how it is stored.
bool exif_first_directory_tag(unsigned tag) {
  switch (tag) {
  case 270:   // ImageDescription
  case 271:   // Make
  case 272:   // Model
  case 274:   // Orientation
  case 282:   // XResolution
  case 283:   // YResolution
  case 296:   // ResolutionUnit
  case 305:   // Software
  case 306:   // DateTime
  case 315:   // Artist
  case 33432: // Copyright
    return true;
  default:
    return false;
  }
}

// A directory of a file read piecewise, values kept in the file's byte
// order.
class FileDirectories {
public:
  FileDirectories(const ReadAt &read, uint64_t size, bool le)
      : read_(read), size_(size), le_(le) {}

  bool bytes(uint64_t at, size_t n, uint8_t *into) const {
    return at <= size_ && size_ - at >= n && read_(into, n, at) == n;
  }

  // The entries of the directory at `at` that `keep` takes, and the
  // offsets of the pointer tags asked for; false when it cannot be read.
  bool entries(uint64_t at, const std::function<bool(unsigned)> &keep,
               std::vector<Entry> &out, unsigned pointer_tag[],
               uint32_t pointer_at[], int pointers) const {
    uint8_t count_bytes[2];
    if (at < 8 || !bytes(at, 2, count_bytes))
      return false;
    const size_t n = tiff_u16(count_bytes, le_);
    if (n > 4096)
      return false;
    std::vector<uint8_t> table(12 * n);
    if (!bytes(at + 2, table.size(), table.data()))
      return false;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t *e = table.data() + 12 * i;
      const unsigned tag = tiff_u16(e, le_);
      const unsigned type = tiff_u16(e + 2, le_);
      const uint32_t count = tiff_u32(e + 4, le_);
      for (int k = 0; k < pointers; ++k)
        if (tag == pointer_tag[k] && (type == 4 || type == 13) && count == 1)
          pointer_at[k] = tiff_u32(e + 8, le_);
      if (!keep(tag))
        continue;
      const int size = type_size(type);
      if (size == 0 || count > (64u << 10) / size)
        continue;
      Entry en;
      en.tag = static_cast<uint16_t>(tag);
      en.type = static_cast<uint16_t>(type);
      en.count = count;
      const size_t length = size_t(count) * size;
      if (length <= 4) {
        en.value.assign(e + 8, e + 8 + length);
      } else {
        en.value.resize(length);
        if (!bytes(tiff_u32(e + 8, le_), length, en.value.data()))
          continue;
      }
      out.push_back(std::move(en));
    }
    return true;
  }

private:
  const ReadAt &read_;
  uint64_t size_;
  bool le_;
};

} // namespace

std::vector<uint8_t> tiff_file_exif(const ReadAt &read, uint64_t size) {
  uint8_t head[8];
  if (size < 8 || read(head, 8, 0) != 8)
    return {};
  const bool le = std::memcmp(head, "II*\0", 4) == 0;
  if (!le && std::memcmp(head, "MM\0*", 4) != 0)
    return {};
  const FileDirectories file(read, size, le);
  std::vector<Entry> first, exif, gps, interop;
  unsigned first_pointers[] = {34665, 34853};
  uint32_t first_at[] = {0, 0};
  if (!file.entries(tiff_u32(head + 4, le), exif_first_directory_tag, first,
                    first_pointers, first_at, 2))
    return {};
  const auto everything = [](unsigned tag) { return tag != 40965; };
  unsigned exif_pointers[] = {40965};
  uint32_t interop_at[] = {0};
  if (first_at[0])
    file.entries(first_at[0], everything, exif, exif_pointers, interop_at, 1);
  if (interop_at[0] && interop_at[0] != first_at[0])
    file.entries(
        interop_at[0], [](unsigned) { return true; }, interop, nullptr, nullptr,
        0);
  if (first_at[1] && first_at[1] != first_at[0])
    file.entries(
        first_at[1], [](unsigned) { return true; }, gps, nullptr, nullptr, 0);
  // Nothing but how the pixels are stored and shown: no EXIF to carry.
  bool worth = !exif.empty() || !gps.empty();
  for (const Entry &e : first)
    worth =
        worth || (e.tag != 274 && e.tag != 282 && e.tag != 283 && e.tag != 296);
  if (!worth)
    return {};

  std::vector<uint8_t> out(head, head + 8);
  Writer w(out, le);
  if (!interop.empty())
    exif.push_back(pointer_entry(w, 40965, w.append(interop, 0)));
  if (!exif.empty())
    first.push_back(pointer_entry(w, 34665, w.append(exif, 0)));
  if (!gps.empty())
    first.push_back(pointer_entry(w, 34853, w.append(gps, 0)));
  w.put32(4, w.append(first, 0));
  return out;
}

void tiff_add_exif(std::vector<uint8_t> &file,
                   const std::vector<uint8_t> &exif) {
  if (exif.size() < 8 || file.size() < 8)
    return;
  const Reader target(file);
  if (!(std::memcmp(file.data(), "II*\0", 4) == 0 ||
        std::memcmp(file.data(), "MM\0*", 4) == 0))
    return;
  const Reader source(exif);
  const bool le = target.le();
  const size_t ifd0 = target.u32(4);
  std::vector<Entry> first;
  // Every entry of the file's own directory must come across.
  if (!target.entries(ifd0, le, first) || first.size() != target.u16(ifd0) ||
      !target.has(ifd0 + 2 + 12 * first.size(), 4))
    return;
  const uint32_t next = target.u32(ifd0 + 2 + 12 * first.size());

  const size_t src0 = source.u32(4);
  std::vector<Entry> src_first;
  if (!source.entries(src0, le, src_first))
    return;
  const uint32_t exif_at = source.pointer(src0, 34665);
  const uint32_t gps_at = source.pointer(src0, 34853);
  std::vector<Entry> exif_ifd, gps_ifd, interop_ifd;
  uint32_t interop_at = 0;
  if (exif_at && source.entries(exif_at, le, exif_ifd)) {
    interop_at = source.pointer(exif_at, 40965);
    if (interop_at && interop_at != exif_at)
      source.entries(interop_at, le, interop_ifd);
  }
  if (gps_at && gps_at != exif_at)
    source.entries(gps_at, le, gps_ifd);
  // Pointers are written afresh below.
  auto drop = [](std::vector<Entry> &v, unsigned tag) {
    v.erase(std::remove_if(v.begin(), v.end(),
                           [tag](const Entry &e) { return e.tag == tag; }),
            v.end());
  };
  drop(exif_ifd, 40965);

  // Built on a copy: the file is replaced only once everything fits.
  std::vector<uint8_t> out = file;
  Writer w(out, le);
  if (!interop_ifd.empty())
    exif_ifd.push_back(pointer_entry(w, 40965, w.append(interop_ifd, 0)));
  for (const Entry &e : src_first) {
    if (describes_image_data(e.tag))
      continue;
    bool present = false;
    for (const Entry &f : first)
      present = present || f.tag == e.tag;
    if (!present)
      first.push_back(e);
  }
  drop(first, 34665);
  drop(first, 34853);
  if (!exif_ifd.empty())
    first.push_back(pointer_entry(w, 34665, w.append(exif_ifd, 0)));
  if (!gps_ifd.empty())
    first.push_back(pointer_entry(w, 34853, w.append(gps_ifd, 0)));
  const uint32_t new_ifd0 = w.append(first, next);
  if (out.size() > 0xFFFFFFF0u)
    return;
  w.put32(4, new_ifd0);
  file.swap(out);
}

namespace {

void put_box(std::vector<uint8_t> &out, const char *type, const uint8_t *data,
             size_t size, const uint8_t *prefix = nullptr,
             size_t prefix_size = 0) {
  const uint64_t total = 8 + prefix_size + size;
  const bool large = total > 0xFFFFFFFFu;
  const uint64_t length = large ? total + 8 : total;
  if (large) {
    const uint8_t one[4] = {0, 0, 0, 1};
    out.insert(out.end(), one, one + 4);
  } else {
    for (int i = 3; i >= 0; --i)
      out.push_back(static_cast<uint8_t>(length >> (8 * i)));
  }
  out.insert(out.end(), type, type + 4);
  if (large)
    for (int i = 7; i >= 0; --i)
      out.push_back(static_cast<uint8_t>(length >> (8 * i)));
  if (prefix_size)
    out.insert(out.end(), prefix, prefix + prefix_size);
  out.insert(out.end(), data, data + size);
}

} // namespace

void jxl_add_metadata(std::vector<uint8_t> &file,
                      const std::vector<uint8_t> &exif,
                      const std::string &xmp) {
  if ((exif.empty() && xmp.empty()) || file.size() < 2 || file[0] != 0xFF ||
      file[1] != 0x0A)
    return;
  static const uint8_t kSignature[] = {0,   0,   0,    12,   'J',  'X',
                                       'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  static const uint8_t kFileType[] = {0,   0,   0,   20,  'f', 't', 'y',
                                      'p', 'j', 'x', 'l', ' ', 0,   0,
                                      0,   0,   'j', 'x', 'l', ' '};
  std::vector<uint8_t> out(kSignature, kSignature + sizeof kSignature);
  out.insert(out.end(), kFileType, kFileType + sizeof kFileType);
  // The Exif box starts with the offset of the TIFF header in it.
  static const uint8_t kNoOffset[4] = {0, 0, 0, 0};
  if (!exif.empty())
    put_box(out, "Exif", exif.data(), exif.size(), kNoOffset, 4);
  if (!xmp.empty())
    put_box(out, "xml ", reinterpret_cast<const uint8_t *>(xmp.data()),
            xmp.size());
  put_box(out, "jxlc", file.data(), file.size());
  file.swap(out);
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

unsigned icc_rendering_intent(const std::vector<uint8_t> &icc) {
  if (icc.size() < 128)
    return 0;
  const uint32_t intent = tiff_u32(icc.data() + 64, false);
  return intent <= 3 ? intent : 0;
}

} // namespace pg
