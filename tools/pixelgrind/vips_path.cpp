#include "vips_path.h"

#include "codecs.h"
#include "exif.h"
#include "files.h"
#include "resample.h"

#include <cstdlib>
#include <cstring>

namespace pg {

namespace {

// Just enough of the libvips interface, resolved at run time. Images are
// opaque pointers.
using VImg = void;
constexpr int kUchar = 0, kUshort = 2;
constexpr int kBW = 1, kSRGB = 22, kGrey16 = 26;

struct Vips {
  void *lib = nullptr;
  std::string failure;
  int (*init)(const char *);
  const char *(*error_buffer)();
  VImg *(*new_from_file)(const char *, ...);
  int (*width)(const VImg *);
  int (*height)(const VImg *);
  int (*bands)(const VImg *);
  int (*format)(const VImg *);
  int (*interpretation)(const VImg *);
  int (*hasalpha)(VImg *);
  int (*get_int)(const VImg *, const char *, int *);
  int (*get_blob)(const VImg *, const char *, const void **, size_t *);
  int (*colourspace)(VImg *, VImg **, int, ...);
  int (*cast)(VImg *, VImg **, int, ...);
  int (*rshift)(VImg *, VImg **, double, ...);
  int (*extract_band)(VImg *, VImg **, int, ...);
  void *(*write_to_memory)(VImg *, size_t *);
  const char *(*find_save_buffer)(const char *);
  VImg *(*new_from_memory_copy)(const void *, size_t, int, int, int, int);
  void (*set_blob_copy)(VImg *, const char *, const void *, size_t);
  int (*write_to_buffer)(VImg *, const char *, void **, size_t *, ...);
  void (*block)(const char *, int) = nullptr;
  void (*g_free)(void *);
  void (*unref)(void *);

  template <typename F> bool sym(F &f, const char *name) {
    f = reinterpret_cast<F>(library_symbol(lib, name));
    if (!f)
      failure = std::string("libvips lacks ") + name;
    return f != nullptr;
  }

  bool load() {
    std::string why;
    lib = open_libvips(why);
    if (!lib) {
      failure = "libvips is not available: " + why;
      return false;
    }
    if (!(sym(init, "vips_init") && sym(error_buffer, "vips_error_buffer") &&
          sym(new_from_file, "vips_image_new_from_file") &&
          sym(width, "vips_image_get_width") &&
          sym(height, "vips_image_get_height") &&
          sym(bands, "vips_image_get_bands") &&
          sym(format, "vips_image_get_format") &&
          sym(interpretation, "vips_image_get_interpretation") &&
          sym(hasalpha, "vips_image_hasalpha") &&
          sym(get_int, "vips_image_get_int") &&
          sym(get_blob, "vips_image_get_blob") &&
          sym(colourspace, "vips_colourspace") && sym(cast, "vips_cast") &&
          sym(rshift, "vips_rshift_const1") &&
          sym(extract_band, "vips_extract_band") &&
          sym(write_to_memory, "vips_image_write_to_memory") &&
          sym(find_save_buffer, "vips_foreign_find_save_buffer") &&
          sym(new_from_memory_copy, "vips_image_new_from_memory_copy") &&
          sym(set_blob_copy, "vips_image_set_blob_copy") &&
          sym(write_to_buffer, "vips_image_write_to_buffer") &&
          sym(g_free, "g_free") && sym(unref, "g_object_unref")))
      return false;
    // Optional: libvips before 8.13 cannot block loaders.
    block = reinterpret_cast<void (*)(const char *, int)>(
        library_symbol(lib, "vips_operation_block_set"));
    // Its warnings would add lines to our one-line reports.
    set_environment("VIPS_WARNING", "0");
    if (init("pixelGrind") != 0) {
      failure = std::string("libvips does not start: ") + error_buffer();
      return false;
    }
    return true;
  }

  std::string error() const {
    std::string e = error_buffer ? error_buffer() : "";
    while (!e.empty() && (e.back() == '\n' || e.back() == ' '))
      e.pop_back();
    for (char &c : e)
      if (c == '\n')
        c = ' ';
    return e.empty() ? "libvips failed" : e;
  }
};

// Loaded at most once per process; the process ends soon after anyway.
Vips *vips() {
  static Vips *v = [] {
    Vips *p = new Vips();
    if (!p->load())
      p->lib = nullptr;
    return p;
  }();
  return v;
}

// Owns one image reference.
struct Ref {
  VImg *p = nullptr;
  explicit Ref(VImg *q = nullptr) : p(q) {}
  ~Ref() {
    if (p)
      vips()->unref(p);
  }
  Ref(const Ref &) = delete;
  Ref &operator=(const Ref &) = delete;
  void reset(VImg *q) {
    if (p)
      vips()->unref(p);
    p = q;
  }
};

std::vector<uint8_t> blob(Vips *v, VImg *im, const char *name) {
  const void *data = nullptr;
  size_t len = 0;
  if (v->get_blob(im, name, &data, &len) != 0 || !data)
    return {};
  const auto *b = static_cast<const uint8_t *>(data);
  return std::vector<uint8_t>(b, b + len);
}

// ImageMagick, which libvips uses for formats it lacks, hands some formats
// to external programs (its delegates); the tool must never run one. It is
// allowed only for BMP, which it reads and writes in-process.
void allow_imagemagick(Vips *v, const char *kind, bool allow) {
  if (v->block)
    v->block(kind, allow ? 0 : 1);
}

} // namespace

bool vips_can_save(const std::string &extension, std::string &why) {
  Vips *v = vips();
  if (!v->lib) {
    why = v->failure;
    return false;
  }
  allow_imagemagick(v, "VipsForeignSaveMagick", extension == ".bmp");
  if (!v->find_save_buffer(("x" + extension).c_str())) {
    why = "no encoder for " + extension + " files";
    return false;
  }
  return true;
}

void vips_decode(const std::string &path, const Planner &plan, Decoded &out,
                 bool bmp) {
  Vips *v = vips();
  if (!v->lib)
    throw Failure(kBadSource, "unknown format and " + v->failure);
  allow_imagemagick(v, "VipsForeignLoadMagick", bmp);
  Ref im(v->new_from_file(path.c_str(), nullptr));
  if (!im.p) {
    const std::string e = v->error();
    throw Failure(kBadSource, e.find("is blocked") != std::string::npos
                                  ? "unsupported image format"
                                  : e);
  }
  const int w = v->width(im.p), h = v->height(im.p);
  if (w <= 0 || h <= 0 ||
      static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxPixels)
    throw Failure(kBadSource,
                  "image of " + std::to_string(w) + "x" + std::to_string(h) +
                      " pixels exceeds the limit of " +
                      std::to_string(kMaxPixels / 1000000) + " megapixels");
  Header hd;
  hd.width = w;
  hd.height = h;
  int o = 1;
  if (v->get_int(im.p, "orientation", &o) == 0 && o >= 1 && o <= 8)
    hd.orientation = o;
  out.orientation = hd.orientation;
  out.meta.icc = blob(v, im.p, "icc-profile-data");
  std::vector<uint8_t> exif = blob(v, im.p, "exif-data");
  if (!exif.empty())
    out.meta.exif = exif_tiff(exif.data(), exif.size());
  std::vector<uint8_t> xmp = blob(v, im.p, "xmp-data");
  out.meta.xmp.assign(xmp.begin(), xmp.end());
  const Plan p = plan(hd);

  // To 8-bit sRGB or grey, alpha kept, other extra bands dropped.
  const int interp = v->interpretation(im.p);
  const bool alpha = v->hasalpha(im.p) != 0;
  const bool grey = interp == kBW || interp == kGrey16 ||
                    (v->bands(im.p) - (alpha ? 1 : 0)) == 1;
  VImg *t = nullptr;
  if (v->colourspace(im.p, &t, grey ? kBW : kSRGB, nullptr) != 0)
    throw Failure(kBadSource, v->error());
  im.reset(t);
  if (!grey) // the colour is converted, so the old profile no longer applies
    out.meta.icc.clear();
  if (v->format(im.p) == kUshort) {
    if (v->rshift(im.p, &t, 8.0, nullptr) != 0)
      throw Failure(kBadSource, v->error());
    im.reset(t);
  }
  if (v->format(im.p) != kUchar) {
    if (v->cast(im.p, &t, kUchar, nullptr) != 0)
      throw Failure(kBadSource, v->error());
    im.reset(t);
  }
  const int want = (grey ? 1 : 3) + (alpha ? 1 : 0);
  if (v->bands(im.p) != want) {
    if (v->bands(im.p) < want)
      throw Failure(kBadSource, "unsupported band layout");
    if (alpha) {
      // Colour bands plus the last band, which libvips treats as alpha.
      throw Failure(kBadSource, "unsupported band layout");
    }
    if (v->extract_band(im.p, &t, 0, "n", want, nullptr) != 0)
      throw Failure(kBadSource, v->error());
    im.reset(t);
  }
  size_t size = 0;
  void *mem = v->write_to_memory(im.p, &size);
  if (!mem)
    throw Failure(kBadSource, v->error());
  const size_t stride = static_cast<size_t>(w) * want;
  if (size < stride * h) {
    v->g_free(mem);
    throw Failure(kBadSource, "libvips returned too little data");
  }
  try {
    Resampler rs(w, h, want, p.width, p.height);
    for (int y = 0; y < h; ++y)
      rs.push_row(static_cast<const uint8_t *>(mem) + stride * y);
    out.image = rs.finish();
  } catch (...) {
    v->g_free(mem);
    throw;
  }
  v->g_free(mem);
}

std::vector<uint8_t> vips_encode(const Image &img, const Metadata &meta_in,
                                 const std::string &extension) {
  Vips *v = vips();
  if (!v->lib)
    throw Failure(kBadOutputType, v->failure);
  const Metadata meta = metadata_for(meta_in, img);
  Ref im(v->new_from_memory_copy(img.pixels.data(), img.pixels.size(),
                                 img.width, img.height, img.channels, kUchar));
  if (!im.p)
    throw Failure(kWriteFailed, v->error());
  if (!meta.icc.empty())
    v->set_blob_copy(im.p, "icc-profile-data", meta.icc.data(),
                     meta.icc.size());
  if (!meta.exif.empty()) {
    std::vector<uint8_t> exif(6 + meta.exif.size());
    std::memcpy(exif.data(), "Exif\0\0", 6);
    std::memcpy(exif.data() + 6, meta.exif.data(), meta.exif.size());
    v->set_blob_copy(im.p, "exif-data", exif.data(), exif.size());
  }
  if (!meta.xmp.empty())
    v->set_blob_copy(im.p, "xmp-data", meta.xmp.data(), meta.xmp.size());
  void *buf = nullptr;
  size_t len = 0;
  if (v->write_to_buffer(im.p, extension.c_str(), &buf, &len, nullptr) != 0)
    throw Failure(kWriteFailed, v->error());
  std::vector<uint8_t> bytes(static_cast<uint8_t *>(buf),
                             static_cast<uint8_t *>(buf) + len);
  v->g_free(buf);
  return bytes;
}

} // namespace pg
