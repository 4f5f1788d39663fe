#include "system_codecs.h"

#include "codecs.h"
#include "environment.h"
#include "exif.h"
#include "files.h"
#include "quiet.h"
#include "resample.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <lcms2.h>

namespace pg {

namespace {

// Just enough of the libvips interface, resolved at run time. Images,
// sources and regions are opaque pointers.
using VImg = void;
constexpr int kUchar = 0, kUshort = 2;
constexpr int kMultiband = 0, kBW = 1, kCMYK = 15, kRGB = 17, kSRGB = 22,
              kRGB16 = 25, kGrey16 = 26;
constexpr int kSequential = 1;      // VipsAccess
constexpr int kFailOnTruncated = 1; // VipsFailOn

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
  int (*coding)(const VImg *);
  int (*decode)(VImg *, VImg **);
  int (*hasalpha)(VImg *);
  int (*page_height)(VImg *);
  size_t (*get_typeof)(const VImg *, const char *);
  int (*get_int)(const VImg *, const char *, int *);
  int (*get_blob)(const VImg *, const char *, const void **, size_t *);
  int (*get_array_int)(VImg *, const char *, int **, int *);
  int (*colourspace)(VImg *, VImg **, int, ...);
  int (*cast)(VImg *, VImg **, int, ...);
  int (*rshift)(VImg *, VImg **, double, ...);
  int (*extract_band)(VImg *, VImg **, int, ...);
  void *(*region_new)(VImg *);
  uint8_t *(*region_fetch)(void *, int, int, int, int, size_t *);
  const char *(*find_save_buffer)(const char *);
  const char *(*find_save_target)(const char *);
  int (*call)(const char *, ...);
  int (*copy)(VImg *, VImg **, ...);
  void *(*target_new_to_memory)();
  void (*g_object_get)(void *, const char *, ...);
  const void *(*blob_get)(void *, size_t *);
  void (*area_unref)(void *);
  VImg *(*new_from_memory_copy)(const void *, size_t, int, int, int, int);
  void (*set_blob_copy)(VImg *, const char *, const void *, size_t);
  void (*set_int)(VImg *, const char *, int);
  void (*set_array_int)(VImg *, const char *, const int *, int);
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
          sym(coding, "vips_image_get_coding") &&
          sym(decode, "vips_image_decode") &&
          sym(hasalpha, "vips_image_hasalpha") &&
          sym(page_height, "vips_image_get_page_height") &&
          sym(get_typeof, "vips_image_get_typeof") &&
          sym(get_int, "vips_image_get_int") &&
          sym(get_blob, "vips_image_get_blob") &&
          sym(get_array_int, "vips_image_get_array_int") &&
          sym(colourspace, "vips_colourspace") && sym(cast, "vips_cast") &&
          sym(rshift, "vips_rshift_const1") &&
          sym(extract_band, "vips_extract_band") &&
          sym(region_new, "vips_region_new") &&
          sym(region_fetch, "vips_region_fetch") &&
          sym(find_save_buffer, "vips_foreign_find_save_buffer") &&
          sym(find_save_target, "vips_foreign_find_save_target") &&
          sym(call, "vips_call") && sym(copy, "vips_copy") &&
          sym(target_new_to_memory, "vips_target_new_to_memory") &&
          sym(g_object_get, "g_object_get") && sym(blob_get, "vips_blob_get") &&
          sym(area_unref, "vips_area_unref") &&
          sym(new_from_memory_copy, "vips_image_new_from_memory_copy") &&
          sym(set_blob_copy, "vips_image_set_blob_copy") &&
          sym(set_int, "vips_image_set_int") &&
          sym(set_array_int, "vips_image_set_array_int") &&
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
    // One image a run: operations are never asked for twice, and a cache
    // would only hold on to their buffers.
    if (auto cache_max = reinterpret_cast<void (*)(int)>(
            library_symbol(lib, "vips_cache_set_max")))
      cache_max(0);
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

// Why a loader failed, in one line. ImageMagick's reasons for BMP come
// with its source positions and its own name for itself; only the reason
// is kept.
std::string load_failure(Vips *v, const Input &in) {
  const std::string e = v->error();
  if (e.find("is blocked") != std::string::npos)
    return "unsupported image format";
  if (!in.bmp)
    return e;
  static const char kMark[] = "libMagick error: ";
  const size_t at = e.find(kMark);
  std::string reason;
  if (at != std::string::npos) {
    reason = e.substr(at + sizeof kMark - 1);
    reason = reason.substr(0, std::min(reason.find(" `"), reason.find(" @")));
  }
  return "corrupt or truncated BMP data" +
         (reason.empty() ? std::string() : " (" + reason + ")");
}

// Whether a GIF's blocks run to their ends: libvips' GIF loader gives the
// frames before a cut without a word. A missing trailer after the last
// whole block is accepted, as viewers do.
bool gif_is_whole(const uint8_t *d, size_t n) {
  if (n < 13)
    return false;
  size_t at = 13;
  if (d[10] & 0x80)
    at += size_t(3) << ((d[10] & 7) + 1);
  // Sub-blocks up to their terminating empty one.
  auto sub_blocks = [&]() {
    while (at < n) {
      const size_t len = d[at++];
      if (len == 0)
        return true;
      at += len;
    }
    return false;
  };
  while (at < n) {
    const uint8_t kind = d[at++];
    if (kind == 0x3B)
      return true;
    if (kind == 0x21) {
      if (at >= n)
        return false;
      ++at; // the extension's label
      if (!sub_blocks())
        return false;
    } else if (kind == 0x2C) {
      if (n - at < 9)
        return false;
      const uint8_t flags = d[at + 8];
      at += 9;
      if (flags & 0x80)
        at += size_t(3) << ((flags & 7) + 1);
      if (at >= n)
        return false;
      ++at; // the LZW code size
      if (!sub_blocks())
        return false;
    } else {
      return true; // not a block: the loader decides
    }
  }
  return at == n;
}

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
  // A TIFF whose directory lies beyond the end of a cut file is not taken
  // for a TIFF by libvips' sniffing; its first bytes say it is one.
  if (in.tiff && (!loader || !contains(loader, "tiff")))
    throw Failure(kBadSource, "truncated or corrupt TIFF data");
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
  // Data cut short is an error, as on the fast path, not a partial image.
  if (in.bmp)
    im = v->new_from_buffer(in.file.data(), in.file.size(), "", "access",
                            kSequential, "fail_on", kFailOnTruncated, nullptr);
  else if (pages && scaled)
    im = v->new_from_source(source.p, "", "access", kSequential, "fail_on",
                            kFailOnTruncated, "n", -1, "scale", scale, nullptr);
  else if (pages)
    im = v->new_from_source(source.p, "", "access", kSequential, "fail_on",
                            kFailOnTruncated, "n", -1, nullptr);
  else if (scaled)
    im = v->new_from_source(source.p, "", "access", kSequential, "fail_on",
                            kFailOnTruncated, "scale", scale, nullptr);
  else
    im = v->new_from_source(source.p, "", "access", kSequential, "fail_on",
                            kFailOnTruncated, nullptr);
  if (!im)
    throw Failure(kBadSource, load_failure(v, in));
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

// CMYK to sRGB with lcms2 through the source's CMYK profile and in the
// profile's own rendering intent: the conversion the JPEG reader makes, so
// that the same pixels and profile give the same colours from any format.
class CmykToSrgb {
public:
  CmykToSrgb(const std::vector<uint8_t> &icc, bool alpha) {
    in_ = cmsOpenProfileFromMem(icc.data(),
                                static_cast<cmsUInt32Number>(icc.size()));
    out_ = cmsCreate_sRGBProfile();
    if (in_ && out_)
      t_ = cmsCreateTransform(in_, alpha ? TYPE_CMYKA_8 : TYPE_CMYK_8, out_,
                              alpha ? TYPE_RGBA_8 : TYPE_RGB_8,
                              icc_rendering_intent(icc),
                              alpha ? cmsFLAGS_COPY_ALPHA : 0);
  }
  ~CmykToSrgb() {
    if (t_)
      cmsDeleteTransform(t_);
    if (in_)
      cmsCloseProfile(in_);
    if (out_)
      cmsCloseProfile(out_);
  }
  CmykToSrgb(const CmykToSrgb &) = delete;
  CmykToSrgb &operator=(const CmykToSrgb &) = delete;
  bool ok() const { return t_ != nullptr; }
  void row(const uint8_t *cmyk, uint8_t *rgb, int width) const {
    cmsDoTransform(t_, cmyk, rgb, static_cast<cmsUInt32Number>(width));
  }

private:
  cmsHPROFILE in_ = nullptr, out_ = nullptr;
  cmsHTRANSFORM t_ = nullptr;
};

// To 8-bit sRGB or grey, alpha kept, other extra bands dropped. Pixels in
// device RGB or grey keep their values and their embedded profile, as on
// the JPEG path; other colour spaces are converted to sRGB and the profile
// is dropped. CMYK with a CMYK profile stays 8-bit CMYK here, and `cmyk`
// is set to convert its rows to sRGB as they come. Returns the channels
// the resampler gets.
int to_8bit_rgb_or_grey(Vips *v, Ref &im, Metadata &meta,
                        std::unique_ptr<CmykToSrgb> &cmyk) {
  // Radiance's packed floats and LabQ unpacked first.
  if (v->coding(im.p) != 0)
    apply(v, im, [&](VImg *in, VImg **out) { return v->decode(in, out); });
  const int interp = v->interpretation(im.p);
  const bool alpha = v->hasalpha(im.p) != 0;
  const int colours = v->bands(im.p) - (alpha ? 1 : 0);
  const bool grey =
      interp == kBW || interp == kGrey16 || (colours == 1 && interp != kCMYK);
  const bool device = interp == kBW || interp == kGrey16 || interp == kSRGB ||
                      interp == kRGB || interp == kRGB16 ||
                      (interp == kMultiband && (colours == 1 || colours == 3));
  char cs[5];
  if (interp == kCMYK && colours == 4 &&
      std::strcmp(icc_colour_space(meta.icc, cs), "CMYK") == 0) {
    cmyk.reset(new CmykToSrgb(meta.icc, alpha));
    if (!cmyk->ok())
      cmyk.reset();
  }
  if (!cmyk)
    apply(v, im, [&](VImg *in, VImg **out) {
      return v->colourspace(in, out, grey ? kBW : kSRGB, nullptr);
    });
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
  const int want = (cmyk ? 4 : grey ? 1 : 3) + (alpha ? 1 : 0);
  if (v->bands(im.p) != want) {
    // Fewer bands than expected, or colour and alpha with extra bands
    // between them.
    if (v->bands(im.p) < want || alpha)
      throw Failure(kBadSource, "unsupported band layout");
    apply(v, im, [&](VImg *in, VImg **out) {
      return v->extract_band(in, out, 0, "n", want, nullptr);
    });
  }
  return cmyk ? want - 1 : want;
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

// The saver for a target's extension. libvips would take options from a
// name ("a.tif[profile=...]" reads a profile from any file), so it sees
// only a name made here: "x" and the extension, letters and digits alone.
// A saver that writes to a target is preferred, as libvips itself does:
// some formats (AVIF, PPM ...) have no other.
struct Saver {
  std::string name;
  bool to_target = false;
};

bool find_saver(Vips *v, const std::string &extension, Saver &out) {
  if (extension.size() < 2 || extension.size() > 16 || extension[0] != '.')
    return false;
  for (size_t i = 1; i < extension.size(); ++i)
    if (!std::islower(static_cast<unsigned char>(extension[i])) &&
        !std::isdigit(static_cast<unsigned char>(extension[i])))
      return false;
  const std::string probe = "x" + extension;
  allow_imagemagick(v, "VipsForeignSaveMagick", extension == ".bmp");
  v->error_clear();
  const char *name = v->find_save_target(probe.c_str());
  out.to_target = name != nullptr;
  if (!name)
    name = v->find_save_buffer(probe.c_str());
  v->error_clear();
  // libvips' own format needs a named file to seek in.
  if (!name || std::strstr(name, "SaveVips"))
    return false;
  out.name = name;
  return true;
}

} // namespace

bool system_can_save(const std::string &extension, std::string &why) {
  QuietLibraries quiet;
  Vips *v = vips();
  if (!v->lib) {
    why = v->failure;
    return false;
  }
  Saver saver;
  if (!find_saver(v, extension, saver)) {
    why = "no encoder for " + extension + " files";
    return false;
  }
  return true;
}

void system_decode(SourceFile &source, const Planner &plan, Decoded &out,
                   bool all_frames) {
  QuietLibraries quiet;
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
    std::vector<uint8_t> first(
        static_cast<size_t>(std::min<uint64_t>(source.size(), 64 * 1024)));
    first.resize(source.peek(first.data(), first.size()));
    v->error_clear();
    Ref probe(in.bmp ? nullptr
                     : v->source_new_from_memory(first.data(), first.size()));
    const char *loader =
        in.bmp ? v->find_load_buffer(first.data(), first.size())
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
  if (std::memcmp(head, "GIF8", 4) == 0 &&
      !gif_is_whole(source.data(), source.size()))
    throw Failure(kBadSource, "truncated GIF data");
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
  else if (in.tiff)
    // libvips' TIFF loader leaves the file's EXIF directories alone.
    out.meta.exif = tiff_file_exif(
        [&source](uint8_t *into, size_t n, uint64_t at) {
          return source.read_at(into, n, at);
        },
        source.size());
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

  std::unique_ptr<CmykToSrgb> cmyk;
  const int ch = to_8bit_rgb_or_grey(v, im, out.meta, cmyk);
  if (v->width(im.p) != fw || v->height(im.p) != fh * frames)
    throw Failure(kBadSource, "libvips changed the image size");

  // Rows a strip at a time, each strip two megabytes at most: larger
  // strips only add to the peak memory.
  const size_t stride = static_cast<size_t>(fw) * v->bands(im.p);
  std::vector<uint8_t> converted(cmyk ? static_cast<size_t>(fw) * ch : 0);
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
      const uint8_t *row = rows + stride * static_cast<size_t>(i);
      if (cmyk) {
        cmyk->row(row, converted.data(), fw);
        row = converted.data();
      }
      rs->push_row(row);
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

namespace {

// Saves pixels (8-bit, 1 to 4 channels, `frames` stacked top to bottom)
// with a saver called by name and its options spelt out: WebP at the fast
// path's quality, every other format with its saver's defaults.
std::vector<uint8_t> save(Vips *v, const Saver &saver, const uint8_t *pixels,
                          int width, int height, int channels,
                          const Metadata &meta, const Animation &anim,
                          bool webp) {
  v->error_clear();
  Ref im(v->new_from_memory_copy(pixels,
                                 static_cast<size_t>(width) * height * channels,
                                 width, height, channels, kUchar));
  if (!im.p)
    throw Failure(kWriteFailed, v->error());
  // Bands from memory are "multiband" to libvips; savers that go by the
  // colour space would take a fourth band for colour rather than alpha
  // (GIF scrambles it, JPEG XL refuses it).
  VImg *typed = nullptr;
  if (v->copy(im.p, &typed, "interpretation", channels <= 2 ? kBW : kSRGB,
              nullptr) != 0 ||
      !typed)
    throw Failure(kWriteFailed, v->error());
  im.reset(typed);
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
    v->set_int(im.p, "page-height", height / anim.frames);
    v->set_array_int(im.p, "delay", anim.delays.data(),
                     static_cast<int>(anim.delays.size()));
  }
  v->set_int(im.p, "loop", anim.loop);
  void *blob = nullptr;
  int failed = 0;
  v->error_clear();
  if (saver.to_target) {
    Ref target(v->target_new_to_memory());
    if (!target.p)
      throw Failure(kWriteFailed, v->error());
    failed = webp
                 ? v->call(saver.name.c_str(), im.p, target.p, "Q", 90, nullptr)
                 : v->call(saver.name.c_str(), im.p, target.p, nullptr);
    if (failed == 0)
      v->g_object_get(target.p, "blob", &blob, nullptr);
  } else {
    failed = webp ? v->call(saver.name.c_str(), im.p, &blob, "Q", 90, nullptr)
                  : v->call(saver.name.c_str(), im.p, &blob, nullptr);
  }
  if (failed != 0 || !blob) {
    if (blob)
      v->area_unref(blob);
    throw Failure(kWriteFailed, v->error());
  }
  size_t len = 0;
  const auto *data = static_cast<const uint8_t *>(v->blob_get(blob, &len));
  std::vector<uint8_t> bytes;
  if (data)
    bytes.assign(data, data + len);
  v->area_unref(blob);
  if (bytes.empty())
    throw Failure(kWriteFailed, "the encoder wrote nothing");
  return bytes;
}

// The parts of a one-frame GIF that an animation is made of.
struct GifFrame {
  std::vector<uint8_t> loop;    // the application extension, as written
  std::vector<uint8_t> palette; // the colour table the frame uses
  unsigned palette_bits = 0;    // its size as the GIF's 3-bit field
  bool transparent = false;
  uint8_t transparent_index = 0;
  std::vector<uint8_t> place; // left, top, width, height
  bool interlaced = false;
  std::vector<uint8_t> data; // LZW code size and sub-blocks
};

// Skips sub-blocks from `at`; false when they run past the end.
bool skip_sub_blocks(const std::vector<uint8_t> &g, size_t &at) {
  while (at < g.size()) {
    const size_t len = g[at++];
    if (len == 0)
      return true;
    at += len;
  }
  return false;
}

GifFrame parse_gif_frame(const std::vector<uint8_t> &g) {
  GifFrame f;
  const auto bad = [] {
    return Failure(kWriteFailed, "the GIF encoder wrote an unexpected file");
  };
  if (g.size() < 13 || std::memcmp(g.data(), "GIF8", 4) != 0)
    throw bad();
  size_t at = 13;
  if (g[10] & 0x80) {
    f.palette_bits = g[10] & 7;
    const size_t n = size_t(3) << (f.palette_bits + 1);
    if (g.size() - at < n)
      throw bad();
    f.palette.assign(g.begin() + at, g.begin() + at + n);
    at += n;
  }
  while (at < g.size() && g[at] != 0x3B) {
    const size_t start = at;
    if (g[at] == 0x21 && at + 1 < g.size()) {
      const uint8_t label = g[at + 1];
      at += 2;
      if (label == 0xF9 && at + 5 < g.size()) {
        f.transparent = g[at + 1] & 1;
        f.transparent_index = g[at + 4];
      }
      if (!skip_sub_blocks(g, at))
        throw bad();
      if (label == 0xFF)
        f.loop.assign(g.begin() + start, g.begin() + at);
    } else if (g[at] == 0x2C && g.size() - at >= 10) {
      f.place.assign(g.begin() + at + 1, g.begin() + at + 9);
      const uint8_t flags = g[at + 9];
      f.interlaced = flags & 0x40;
      at += 10;
      if (flags & 0x80) {
        f.palette_bits = flags & 7;
        const size_t n = size_t(3) << (f.palette_bits + 1);
        if (g.size() - at < n)
          throw bad();
        f.palette.assign(g.begin() + at, g.begin() + at + n);
        at += n;
      }
      const size_t data = at++;
      if (!skip_sub_blocks(g, at))
        throw bad();
      f.data.assign(g.begin() + data, g.begin() + at);
      return f;
    } else {
      throw bad();
    }
  }
  throw bad();
}

// An animated GIF. libvips' GIF saver keeps every frame on the one before
// ("do not dispose") and makes unchanged pixels transparent, so a pixel
// that turns transparent shows the frame before it, and alpha comes out
// scrambled. Each frame is saved alone here, which libvips does right,
// with a palette of its own; the frames are then put together, every one
// drawn whole and, when any has transparent pixels, cleared after it is
// shown, so that each frame shows exactly its own pixels.
std::vector<uint8_t> gif_animation(Vips *v, const Saver &saver,
                                   const Image &img, const Animation &anim) {
  const int fh = img.height / anim.frames;
  const size_t frame_bytes = static_cast<size_t>(img.width) * fh * img.channels;
  std::vector<GifFrame> frames;
  bool transparency = false;
  for (int i = 0; i < anim.frames; ++i) {
    Animation one;
    one.loop = anim.loop;
    frames.push_back(parse_gif_frame(
        save(v, saver, img.pixels.data() + frame_bytes * i, img.width, fh,
             img.channels, Metadata(), one, false)));
    transparency = transparency || frames.back().transparent;
  }
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  const auto put16 = [&out](unsigned x) {
    out.push_back(static_cast<uint8_t>(x));
    out.push_back(static_cast<uint8_t>(x >> 8));
  };
  put16(static_cast<unsigned>(img.width));
  put16(static_cast<unsigned>(fh));
  out.insert(out.end(), {0, 0, 0}); // no global colour table
  out.insert(out.end(), frames[0].loop.begin(), frames[0].loop.end());
  const uint8_t disposal = transparency ? 2 : 1;
  for (int i = 0; i < anim.frames; ++i) {
    const GifFrame &f = frames[static_cast<size_t>(i)];
    const int delay = i < static_cast<int>(anim.delays.size())
                          ? (anim.delays[static_cast<size_t>(i)] + 5) / 10
                          : 10;
    out.insert(out.end(),
               {0x21, 0xF9, 4,
                static_cast<uint8_t>(disposal << 2 | (f.transparent ? 1 : 0))});
    put16(static_cast<unsigned>(std::min(std::max(delay, 0), 65535)));
    out.insert(out.end(), {f.transparent_index, 0});
    out.push_back(0x2C);
    out.insert(out.end(), f.place.begin(), f.place.end());
    out.push_back(static_cast<uint8_t>((f.palette.empty() ? 0 : 0x80) |
                                       (f.interlaced ? 0x40 : 0) |
                                       f.palette_bits));
    out.insert(out.end(), f.palette.begin(), f.palette.end());
    out.insert(out.end(), f.data.begin(), f.data.end());
  }
  out.push_back(0x3B);
  return out;
}

} // namespace

std::vector<uint8_t> system_encode(const Image &img, const Metadata &meta_in,
                                   const std::string &extension,
                                   const Animation &anim) {
  QuietLibraries quiet;
  Vips *v = vips();
  if (!v->lib)
    throw Failure(kBadOutputType, v->failure);
  Saver saver;
  if (!find_saver(v, extension, saver))
    throw Failure(kBadOutputType, "no encoder for " + extension + " files");
  if (extension == ".gif" && anim.frames > 1)
    return gif_animation(v, saver, img, anim);
  const Metadata meta = metadata_for(meta_in, img);
  std::vector<uint8_t> bytes =
      save(v, saver, img.pixels.data(), img.width, img.height, img.channels,
           meta, anim, extension == ".webp");
  // Metadata that libvips' savers leave out.
  if (extension == ".tif" || extension == ".tiff")
    tiff_add_exif(bytes, meta.exif);
  else if (extension == ".jxl")
    jxl_add_metadata(bytes, meta.exif, meta.xmp);
  return bytes;
}

} // namespace pg
