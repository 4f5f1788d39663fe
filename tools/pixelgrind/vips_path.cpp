#include "vips_path.h"

#include "codecs.h"
#include "environment.h"
#include "exif.h"
#include "files.h"
#include "resample.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace pg {

namespace {

// Just enough of the libvips interface, resolved at run time. Images,
// sources and regions are opaque pointers.
using VImg = void;
constexpr int kUchar = 0, kUshort = 2;
constexpr int kMultiband = 0, kBW = 1, kCMYK = 15, kRGB = 17, kSRGB = 22,
              kRGB16 = 25, kGrey16 = 26;
constexpr int kSequential = 1; // VipsAccess
constexpr int kPerceptual = 0; // VipsIntent

struct Vips {
  void *lib = nullptr;
  std::string failure;
  int (*init)(const char *);
  const char *(*error_buffer)();
  void (*error_clear)();
  void *(*source_new_from_memory)(const void *, size_t);
  void *(*source_new_from_descriptor)(int);
  VImg *(*new_from_source)(void *, const char *, ...);
  VImg *(*new_from_buffer)(const void *, size_t, const char *, ...);
  const char *(*find_load_source)(void *);
  const char *(*find_load_buffer)(const void *, size_t);
  int (*width)(const VImg *);
  int (*height)(const VImg *);
  int (*bands)(const VImg *);
  int (*format)(const VImg *);
  int (*interpretation)(const VImg *);
  int (*hasalpha)(VImg *);
  int (*page_height)(VImg *);
  size_t (*get_typeof)(const VImg *, const char *);
  int (*get_int)(const VImg *, const char *, int *);
  int (*get_blob)(const VImg *, const char *, const void **, size_t *);
  int (*get_array_int)(VImg *, const char *, int **, int *);
  int (*colourspace)(VImg *, VImg **, int, ...);
  int (*icc_transform)(VImg *, VImg **, const char *, ...);
  int (*cast)(VImg *, VImg **, int, ...);
  int (*rshift)(VImg *, VImg **, double, ...);
  int (*extract_band)(VImg *, VImg **, int, ...);
  void *(*region_new)(VImg *);
  uint8_t *(*region_fetch)(void *, int, int, int, int, size_t *);
  const char *(*find_save_buffer)(const char *);
  VImg *(*new_from_memory)(const void *, size_t, int, int, int, int);
  void (*set_blob_copy)(VImg *, const char *, const void *, size_t);
  void (*set_int)(VImg *, const char *, int);
  void (*set_array_int)(VImg *, const char *, const int *, int);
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
    // Its worker threads and those of the OpenMP runtime its quantiser
    // brings (read when the library loads), within the run's own number;
    // OpenMP's idle threads sleep rather than spin, which burnt a fifth of
    // the CPU time of a GIF written.
    const std::string threads = std::to_string(environment().threads);
    set_environment("VIPS_CONCURRENCY", threads.c_str());
    set_environment("OMP_NUM_THREADS", threads.c_str());
    set_environment("OMP_WAIT_POLICY", "PASSIVE");
    std::string why;
    lib = open_libvips(why);
    if (!lib) {
      failure = "libvips is not available: " + why;
      return false;
    }
    if (!(sym(init, "vips_init") && sym(error_buffer, "vips_error_buffer") &&
          sym(error_clear, "vips_error_clear") &&
          sym(source_new_from_memory, "vips_source_new_from_memory") &&
          sym(source_new_from_descriptor, "vips_source_new_from_descriptor") &&
          sym(new_from_source, "vips_image_new_from_source") &&
          sym(new_from_buffer, "vips_image_new_from_buffer") &&
          sym(find_load_source, "vips_foreign_find_load_source") &&
          sym(find_load_buffer, "vips_foreign_find_load_buffer") &&
          sym(width, "vips_image_get_width") &&
          sym(height, "vips_image_get_height") &&
          sym(bands, "vips_image_get_bands") &&
          sym(format, "vips_image_get_format") &&
          sym(interpretation, "vips_image_get_interpretation") &&
          sym(hasalpha, "vips_image_hasalpha") &&
          sym(page_height, "vips_image_get_page_height") &&
          sym(get_typeof, "vips_image_get_typeof") &&
          sym(get_int, "vips_image_get_int") &&
          sym(get_blob, "vips_image_get_blob") &&
          sym(get_array_int, "vips_image_get_array_int") &&
          sym(colourspace, "vips_colourspace") &&
          sym(icc_transform, "vips_icc_transform") && sym(cast, "vips_cast") &&
          sym(rshift, "vips_rshift_const1") &&
          sym(extract_band, "vips_extract_band") &&
          sym(region_new, "vips_region_new") &&
          sym(region_fetch, "vips_region_fetch") &&
          sym(find_save_buffer, "vips_foreign_find_save_buffer") &&
          sym(new_from_memory, "vips_image_new_from_memory") &&
          sym(set_blob_copy, "vips_image_set_blob_copy") &&
          sym(set_int, "vips_image_set_int") &&
          sym(set_array_int, "vips_image_set_array_int") &&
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

  // The reason for the failure of the last call. Callers clear the buffer
  // before each call whose failure they report, so that the text is that
  // call's alone and not what earlier calls left behind.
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

// Owns one object reference.
struct Ref {
  void *p = nullptr;
  explicit Ref(void *q = nullptr) : p(q) {}
  ~Ref() {
    if (p)
      vips()->unref(p);
  }
  Ref(const Ref &) = delete;
  Ref &operator=(const Ref &) = delete;
  void reset(void *q) {
    if (p)
      vips()->unref(p);
    p = q;
  }
};

std::vector<uint8_t> blob(Vips *v, VImg *im, const char *name) {
  const void *data = nullptr;
  size_t len = 0;
  if (!v->get_typeof(im, name) || v->get_blob(im, name, &data, &len) != 0 ||
      !data)
    return {};
  const auto *b = static_cast<const uint8_t *>(data);
  return std::vector<uint8_t>(b, b + len);
}

int int_field(Vips *v, VImg *im, const char *name, int fallback) {
  int value = fallback;
  if (v->get_typeof(im, name) && v->get_int(im, name, &value) == 0)
    return value;
  return fallback;
}

// ImageMagick, which libvips uses for formats it lacks, hands some formats
// to external programs (its delegates); the tool must never run one. It is
// allowed only for BMP, which it reads and writes in-process.
void allow_imagemagick(Vips *v, const char *kind, bool allow) {
  if (v->block)
    v->block(kind, allow ? 0 : 1);
}

bool contains(const std::string &loader, const char *part) {
  std::string l = loader;
  for (char &c : l)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return l.find(part) != std::string::npos;
}

// The source's loader, found from its first bytes, and the image it opens
// with sequential access: rows come top to bottom, and loaders that can
// decode as they go do so instead of decoding the whole image first.
struct Opened {
  std::string loader;
  Ref image;
};

// What the source starts with decides how libvips reads it.
struct Input {
  SourceFile &file;
  bool bmp;  // ImageMagick's loader, from memory
  bool tiff; // libtiff through the descriptor: read and seek, no mapping
};

void open_image(Vips *v, Input &in, bool all_frames, double scale,
                Opened &out) {
  Ref source;
  const char *loader = nullptr;
  v->error_clear();
  if (in.bmp) {
    loader = v->find_load_buffer(in.file.data(), in.file.size());
  } else {
    source.reset(
        in.tiff ? v->source_new_from_descriptor(in.file.duplicate())
                : v->source_new_from_memory(in.file.data(), in.file.size()));
    if (!source.p)
      throw Failure(kBadSource, v->error());
    loader = v->find_load_source(source.p);
  }
  if (!loader)
    throw Failure(kBadSource, "unsupported image format");
  out.loader = loader;
  const bool pages = all_frames && (contains(out.loader, "gif") ||
                                    contains(out.loader, "webp"));
  // Vector formats render at the scale asked, and WebP decodes smaller.
  const bool scaled = scale != 1.0 && (contains(out.loader, "svg") ||
                                       contains(out.loader, "pdf") ||
                                       contains(out.loader, "webp"));
  v->error_clear();
  VImg *im = nullptr;
  if (in.bmp)
    im = v->new_from_buffer(in.file.data(), in.file.size(), "", "access",
                            kSequential, nullptr);
  else if (pages && scaled)
    im = v->new_from_source(source.p, "", "access", kSequential, "n", -1,
                            "scale", scale, nullptr);
  else if (pages)
    im = v->new_from_source(source.p, "", "access", kSequential, "n", -1,
                            nullptr);
  else if (scaled)
    im = v->new_from_source(source.p, "", "access", kSequential, "scale", scale,
                            nullptr);
  else
    im = v->new_from_source(source.p, "", "access", kSequential, nullptr);
  if (!im) {
    const std::string e = v->error();
    throw Failure(kBadSource, e.find("is blocked") != std::string::npos
                                  ? "unsupported image format"
                                  : e);
  }
  out.image.reset(im);
}

// Replaces im by the result of an operation; the operation's own reason on
// failure.
template <typename Op> void apply(Vips *v, Ref &im, Op op) {
  VImg *t = nullptr;
  v->error_clear();
  if (op(im.p, &t) != 0 || !t)
    throw Failure(kBadSource, v->error());
  im.reset(t);
}

// To 8-bit sRGB or grey, alpha kept, other extra bands dropped. Pixels in
// device RGB or grey keep their values and their embedded profile, as on
// the JPEG path; other colour spaces are converted to sRGB, CMYK through
// its embedded profile when it has one, and the profile is dropped.
int to_8bit_rgb_or_grey(Vips *v, Ref &im, Metadata &meta) {
  const int interp = v->interpretation(im.p);
  const bool alpha = v->hasalpha(im.p) != 0;
  const int colours = v->bands(im.p) - (alpha ? 1 : 0);
  const bool grey =
      interp == kBW || interp == kGrey16 || (colours == 1 && interp != kCMYK);
  const bool device = interp == kBW || interp == kGrey16 || interp == kSRGB ||
                      interp == kRGB || interp == kRGB16 ||
                      (interp == kMultiband && (colours == 1 || colours == 3));
  char cs[5];
  const bool cmyk_profile =
      std::strcmp(icc_colour_space(meta.icc, cs), "CMYK") == 0;
  if (interp == kCMYK && cmyk_profile) {
    apply(v, im, [&](VImg *in, VImg **out) {
      return v->icc_transform(in, out, "srgb", "embedded", 1, "intent",
                              kPerceptual, nullptr);
    });
  } else {
    apply(v, im, [&](VImg *in, VImg **out) {
      return v->colourspace(in, out, grey ? kBW : kSRGB, nullptr);
    });
  }
  if (!device)
    meta.icc.clear();
  if (v->format(im.p) == kUshort)
    apply(v, im, [&](VImg *in, VImg **out) {
      return v->rshift(in, out, 8.0, nullptr);
    });
  if (v->format(im.p) != kUchar)
    apply(v, im, [&](VImg *in, VImg **out) {
      return v->cast(in, out, kUchar, nullptr);
    });
  const int want = (grey ? 1 : 3) + (alpha ? 1 : 0);
  if (v->bands(im.p) != want) {
    // Fewer bands than expected, or colour and alpha with extra bands
    // between them.
    if (v->bands(im.p) < want || alpha)
      throw Failure(kBadSource, "unsupported band layout");
    apply(v, im, [&](VImg *in, VImg **out) {
      return v->extract_band(in, out, 0, "n", want, nullptr);
    });
  }
  return want;
}

// A scale for loaders that render or decode at any size: enough for twice
// the output on both axes, as the JPEG path keeps, within the pixel limit.
double load_scale(int w, int h, const Plan &p, const std::string &loader) {
  if (!contains(loader, "svg") && !contains(loader, "pdf") &&
      !contains(loader, "webp"))
    return 1.0;
  double s = std::max(2.0 * p.width / w, 2.0 * p.height / h);
  const double most =
      std::sqrt(static_cast<double>(kMaxPixels) / (static_cast<double>(w) * h));
  s = std::min(s, most);
  if (contains(loader, "webp"))
    // Decoding smaller pays off only well below the full size.
    return s <= 0.5 ? s : 1.0;
  return std::fabs(s - 1.0) < 0.01 ? 1.0 : s;
}

// What a loader holds of the image itself while it decodes, besides the
// strips the resampler fetches: the loaders that decode a whole frame or
// image at once (GIF, animated WebP, HEIF, JPEG XL, ImageMagick's).
uint64_t loader_pixel_bytes(Vips *v, VImg *im, const std::string &loader, int w,
                            int page, int frames) {
  static const int kSampleBytes[] = {1, 1, 2, 2, 4, 4, 4, 8, 8, 16};
  const int f = v->format(im);
  const uint64_t sample = f >= 0 && f < 10 ? kSampleBytes[f] : 8;
  const uint64_t pixel = sample * static_cast<uint64_t>(v->bands(im));
  const uint64_t area = static_cast<uint64_t>(w) * static_cast<uint64_t>(page);
  if (contains(loader, "gif") || contains(loader, "webp"))
    // The frame's canvas, and for an animation the one before it.
    return area * 4 * (frames > 1 ? 2 : 1);
  if (contains(loader, "heif"))
    // The decoded planes and the interleaved copy made of them.
    return area * (pixel + pixel / 2);
  if (contains(loader, "jxl"))
    return area * pixel;
  if (contains(loader, "magick"))
    // ImageMagick's own 16-bit RGBA pixels, then ours.
    return area * (8 + pixel);
  return 0;
}

} // namespace

bool vips_can_save(const std::string &extension, std::string &why) {
  Vips *v = vips();
  if (!v->lib) {
    why = v->failure;
    return false;
  }
  allow_imagemagick(v, "VipsForeignSaveMagick", extension == ".bmp");
  v->error_clear();
  if (!v->find_save_buffer(("x" + extension).c_str())) {
    why = "no encoder for " + extension + " files";
    return false;
  }
  return true;
}

void vips_decode(SourceFile &source, const Planner &plan, Decoded &out,
                 bool all_frames) {
  Vips *v = vips();
  if (!v->lib)
    throw Failure(kBadSource, "unknown format and " + v->failure);
  uint8_t head[4] = {0, 0, 0, 0};
  source.peek(head, sizeof head);
  Input in{
      source, head[0] == 'B' && head[1] == 'M',
      (std::memcmp(head, "II*", 3) == 0 || std::memcmp(head, "MM\0*", 4) == 0 ||
       std::memcmp(head, "II+", 3) == 0 || std::memcmp(head, "MM\0+", 4) == 0)};
  allow_imagemagick(v, "VipsForeignLoadMagick", in.bmp);
  // Every loader but TIFF's takes the file from memory, whole: only once
  // its first bytes name a loader, and only within the budget.
  const uint64_t budget = environment().memory_bytes;
  const uint64_t whole = in.tiff ? 0 : source.size();
  if (!in.tiff) {
    std::vector<uint8_t> head(
        static_cast<size_t>(std::min<uint64_t>(source.size(), 64 * 1024)));
    head.resize(source.peek(head.data(), head.size()));
    v->error_clear();
    Ref probe(in.bmp ? nullptr
                     : v->source_new_from_memory(head.data(), head.size()));
    const char *loader =
        in.bmp ? v->find_load_buffer(head.data(), head.size())
               : (probe.p ? v->find_load_source(probe.p) : nullptr);
    if (!loader)
      throw Failure(kBadSource, "unsupported image format");
    if (whole > budget)
      throw Failure(kBadArguments,
                    "a " + std::string(loader) + " file of " +
                        std::to_string((whole + (1u << 20) - 1) >> 20) +
                        " MB is read whole, over the memory limit of " +
                        std::to_string(budget >> 20) + " MB");
  }
  Opened opened;
  open_image(v, in, all_frames, 1.0, opened);
  Ref &im = opened.image;

  const int w = v->width(im.p), total = v->height(im.p);
  int page = v->page_height(im.p);
  if (page <= 0 || page > total || total % page != 0)
    page = total;
  const int frames = total / page;
  if (w <= 0 || total <= 0 ||
      static_cast<uint64_t>(w) * static_cast<uint64_t>(total) > kMaxPixels)
    throw Failure(kBadSource,
                  "image of " + std::to_string(w) + "x" + std::to_string(page) +
                      " pixels" +
                      (frames > 1 ? " in " + std::to_string(frames) + " frames"
                                  : std::string()) +
                      " exceeds the limit of " +
                      std::to_string(kMaxPixels / 1000000) + " megapixels");
  Header hd;
  hd.width = w;
  hd.height = page;
  const int o = int_field(v, im.p, "orientation", 1);
  hd.orientation = o >= 1 && o <= 8 ? o : 1;
  out.orientation = hd.orientation;
  out.meta.icc = blob(v, im.p, "icc-profile-data");
  std::vector<uint8_t> exif = blob(v, im.p, "exif-data");
  if (!exif.empty())
    out.meta.exif = exif_tiff(exif.data(), exif.size());
  std::vector<uint8_t> xmp = blob(v, im.p, "xmp-data");
  out.meta.xmp.assign(xmp.begin(), xmp.end());
  hd.decoder_bytes =
      whole + loader_pixel_bytes(v, im.p, opened.loader, w, page, frames);
  const Plan p = checked_plan(plan, hd);
  // The resized frames of an animation are all kept until they are saved.
  if (frames > 1) {
    const uint64_t kept = static_cast<uint64_t>(p.width) * p.height * 4 *
                          static_cast<uint64_t>(frames);
    if (hd.decoder_bytes + kept > budget)
      throw Failure(kBadArguments,
                    std::to_string(frames) + " frames of " + std::to_string(w) +
                        "x" + std::to_string(page) + " pixels would take " +
                        std::to_string((hd.decoder_bytes + kept) >> 20) +
                        " MB, over the memory limit of " +
                        std::to_string(budget >> 20) + " MB");
  }
  if (static_cast<uint64_t>(p.width) * static_cast<uint64_t>(p.height) *
          static_cast<uint64_t>(frames) >
      kMaxPixels)
    throw Failure(kBadArguments,
                  std::to_string(frames) + " frames of " +
                      std::to_string(p.width) + "x" + std::to_string(p.height) +
                      " pixels exceed the limit of " +
                      std::to_string(kMaxPixels / 1000000) + " megapixels");
  Animation anim;
  anim.frames = frames;
  if (frames > 1) {
    int *delays = nullptr;
    int n = 0;
    if (v->get_typeof(im.p, "delay") &&
        v->get_array_int(im.p, "delay", &delays, &n) == 0 && delays)
      anim.delays.assign(delays, delays + n);
    anim.delays.resize(static_cast<size_t>(frames), 100);
    anim.loop = int_field(v, im.p, "loop", 0);
  }

  // Loaders that render or decode at any size open again at the size the
  // resampler wants; the header above came from the full size.
  int fw = w, fh = page;
  const double scale = load_scale(w, page, p, opened.loader);
  if (scale != 1.0 && !in.bmp) {
    Opened again;
    open_image(v, in, all_frames, scale, again);
    const int aw = v->width(again.image.p), ah = v->height(again.image.p);
    int apage = v->page_height(again.image.p);
    if (apage <= 0 || ah % apage != 0 || ah / apage != frames)
      apage = ah / frames;
    if (aw > 0 && apage > 0 && ah == apage * frames) {
      im.reset(again.image.p);
      again.image.p = nullptr;
      fw = aw;
      fh = apage;
    }
  }

  const int ch = to_8bit_rgb_or_grey(v, im, out.meta);
  if (v->width(im.p) != fw || v->height(im.p) != fh * frames)
    throw Failure(kBadSource, "libvips changed the image size");

  // Rows a strip at a time, each strip two megabytes at most: larger
  // strips only add to the peak memory.
  const size_t stride = static_cast<size_t>(fw) * ch;
  const int strip = static_cast<int>(
      std::max<size_t>(1, std::min<size_t>(64, (2u << 20) / stride)));
  Ref region(v->region_new(im.p));
  if (!region.p)
    throw Failure(kBadSource, v->error());
  Image result;
  result.width = p.width;
  result.height = p.height * frames;
  result.channels = ch;
  result.pixels.resize(static_cast<size_t>(p.width) * result.height * ch);
  std::unique_ptr<Resampler> rs;
  int frame = 0;
  for (int y = 0; y < fh * frames;) {
    const int n = std::min(strip, fh * frames - y);
    size_t len = 0;
    v->error_clear();
    uint8_t *rows = v->region_fetch(region.p, 0, y, fw, n, &len);
    if (!rows)
      throw Failure(kBadSource, v->error());
    std::unique_ptr<uint8_t, void (*)(void *)> owned(rows, v->g_free);
    if (len < stride * static_cast<size_t>(n))
      throw Failure(kBadSource, "libvips returned too little data");
    for (int i = 0; i < n; ++i, ++y) {
      if (!rs)
        rs.reset(new Resampler(fw, fh, ch, p.width, p.height));
      rs->push_row(rows + stride * static_cast<size_t>(i));
      if ((y + 1) % fh == 0) {
        const Image f = rs->finish();
        rs.reset();
        std::memcpy(result.row(frame * p.height), f.pixels.data(),
                    f.pixels.size());
        ++frame;
      }
    }
  }
  out.image = std::move(result);
  out.animation = std::move(anim);
}

std::vector<uint8_t> vips_encode(const Image &img, const Metadata &meta_in,
                                 const std::string &extension,
                                 const Animation &anim) {
  Vips *v = vips();
  if (!v->lib)
    throw Failure(kBadOutputType, v->failure);
  const Metadata meta = metadata_for(meta_in, img);
  v->error_clear();
  // Wraps the pixels, which outlive the image, rather than copying them: a
  // resized animation is all its frames.
  Ref im(v->new_from_memory(img.pixels.data(), img.pixels.size(), img.width,
                            img.height, img.channels, kUchar));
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
  if (anim.frames > 1) {
    v->set_int(im.p, "page-height", img.height / anim.frames);
    v->set_array_int(im.p, "delay", anim.delays.data(),
                     static_cast<int>(anim.delays.size()));
    v->set_int(im.p, "loop", anim.loop);
  }
  void *buf = nullptr;
  size_t len = 0;
  v->error_clear();
  // WebP at the fast path's quality.
  const int failed =
      extension == ".webp"
          ? v->write_to_buffer(im.p, extension.c_str(), &buf, &len, "Q", 90,
                               nullptr)
          : v->write_to_buffer(im.p, extension.c_str(), &buf, &len, nullptr);
  if (failed != 0 || !buf)
    throw Failure(kWriteFailed, v->error());
  std::vector<uint8_t> bytes(static_cast<uint8_t *>(buf),
                             static_cast<uint8_t *>(buf) + len);
  v->g_free(buf);
  // Metadata that libvips' savers leave out.
  if (extension == ".tif" || extension == ".tiff")
    tiff_add_exif(bytes, meta.exif);
  else if (extension == ".jxl")
    jxl_add_metadata(bytes, meta.exif, meta.xmp);
  return bytes;
}

} // namespace pg
