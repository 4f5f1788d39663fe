// Reading through libvips on Linux: every format it loads that the fast
// path does not take. See system_codecs.h.
#include "system_codecs.h"

#include "codecs.h"
#include "exif.h"
#include "files.h"
#include "gif.h"
#include "pnm.h"
#include "quiet.h"
#include "resample.h"
#include "vips_binding.h"
#include "vips_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace pg {

namespace {

// What the source starts with decides how libvips reads it.
struct Input {
  SourceFile &file;
  bool bmp;  // ImageMagick's loader, from memory
  bool tiff; // libtiff through the descriptor: read and seek, no mapping
  uint64_t whole = 0; // the bytes read whole into memory for the loader
};

// The source's loader, found from its first bytes, and the image it opens
// with sequential access: rows come top to bottom, and loaders that can
// decode as they go do so instead of decoding the whole image first.
struct Opened {
  explicit Opened(Vips *v) : image(v) {}
  std::string loader;
  Ref<VipsImage> image;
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

// Sorts the source out before libvips sees it whole: the kind of input,
// a loader named by its first bytes, the budget for reading it whole, and
// the headers and blocks that libvips' loaders do not check (Netpbm's,
// GIF's).
Input prepare(Vips *v, SourceFile &source, const Limits &limits) {
  uint8_t head[4] = {0, 0, 0, 0};
  source.peek(head, sizeof head);
  Input in{
      source, head[0] == 'B' && head[1] == 'M',
      (std::memcmp(head, "II*", 3) == 0 || std::memcmp(head, "MM\0*", 4) == 0 ||
       std::memcmp(head, "II+", 3) == 0 || std::memcmp(head, "MM\0+", 4) == 0)};
  allow_imagemagick(v, "VipsForeignLoadMagick", in.bmp);
  // Every loader but TIFF's takes the file from memory, whole: only once
  // its first bytes name a loader, and only within the budget.
  in.whole = in.tiff ? 0 : source.size();
  if (!in.tiff) {
    std::vector<uint8_t> first(
        static_cast<size_t>(std::min<uint64_t>(source.size(), 64 * 1024)));
    first.resize(source.peek(first.data(), first.size()));
    check_pnm_header(first.data(), first.size(), limits);
    v->error_clear();
    Ref<VipsSource> probe(
        v, in.bmp ? nullptr
                  : v->source_new_from_memory(first.data(), first.size()));
    const char *loader =
        in.bmp ? v->find_load_buffer(first.data(), first.size())
               : (probe.get() ? v->find_load_source(probe.get()) : nullptr);
    if (!loader)
      throw Failure(kBadSource, "unsupported image format");
    if (in.whole > limits.memory_bytes)
      throw Failure(kBadArguments,
                    "a " + std::string(loader) + " file of " +
                        std::to_string((in.whole + (1u << 20) - 1) >> 20) +
                        " MB is read whole, over the memory limit of " +
                        std::to_string(limits.memory_bytes >> 20) + " MB");
  }
  if (std::memcmp(head, "GIF8", 4) == 0 &&
      !gif_is_whole(source.data(), source.size()))
    throw Failure(kBadSource, "truncated GIF data");
  return in;
}

void open_image(Vips *v, Input &in, bool all_frames, double scale,
                Opened &out) {
  Ref<VipsSource> source(v);
  const char *loader = nullptr;
  v->error_clear();
  if (in.bmp) {
    loader = v->find_load_buffer(in.file.data(), in.file.size());
  } else {
    source.reset(
        in.tiff ? v->source_new_from_descriptor(in.file.duplicate())
                : v->source_new_from_memory(in.file.data(), in.file.size()));
    if (!source.get())
      throw Failure(kBadSource, v->error());
    loader = v->find_load_source(source.get());
  }
  // A TIFF whose directory lies beyond the end of a cut file is not taken
  // for a TIFF by libvips' sniffing; its first bytes say it is one.
  if (in.tiff && (!loader || !names(loader, "tiff")))
    throw Failure(kBadSource, "truncated or corrupt TIFF data");
  if (!loader)
    throw Failure(kBadSource, "unsupported image format");
  out.loader = loader;
  const bool pages =
      all_frames && (names(out.loader, "gif") || names(out.loader, "webp"));
  // Vector formats render at the scale asked, and WebP decodes smaller.
  const bool scaled =
      scale != 1.0 && (names(out.loader, "svg") || names(out.loader, "pdf") ||
                       names(out.loader, "webp"));
  v->error_clear();
  VipsImage *im = nullptr;
  // Data cut short is an error, as on the fast path, not a partial image.
  const int access = VIPS_ACCESS_SEQUENTIAL, fail_on = VIPS_FAIL_ON_TRUNCATED;
  if (in.bmp)
    im = v->new_from_buffer(in.file.data(), in.file.size(), "", "access",
                            access, "fail_on", fail_on, nullptr);
  else if (pages && scaled)
    im = v->new_from_source(source.get(), "", "access", access, "fail_on",
                            fail_on, "n", -1, "scale", scale, nullptr);
  else if (pages)
    im = v->new_from_source(source.get(), "", "access", access, "fail_on",
                            fail_on, "n", -1, nullptr);
  else if (scaled)
    im = v->new_from_source(source.get(), "", "access", access, "fail_on",
                            fail_on, "scale", scale, nullptr);
  else
    im = v->new_from_source(source.get(), "", "access", access, "fail_on",
                            fail_on, nullptr);
  if (!im)
    throw Failure(kBadSource, load_failure(v, in));
  out.image.reset(im);
}

// A scale for loaders that render or decode at any size: enough for twice
// the output on both axes, as the JPEG path keeps, within the pixel limit.
double load_scale(int w, int h, const Plan &p, const std::string &loader) {
  if (!names(loader, "svg") && !names(loader, "pdf") && !names(loader, "webp"))
    return 1.0;
  double s = std::max(2.0 * p.width / w, 2.0 * p.height / h);
  const double most =
      std::sqrt(static_cast<double>(kMaxPixels) / (static_cast<double>(w) * h));
  s = std::min(s, most);
  if (names(loader, "webp"))
    // Decoding smaller pays off only well below the full size.
    return s <= 0.5 ? s : 1.0;
  return std::fabs(s - 1.0) < 0.01 ? 1.0 : s;
}

// What a loader holds of the image itself while it decodes, besides the
// strips the resampler fetches: the loaders that decode a whole frame or
// image at once (GIF, animated WebP, HEIF, JPEG XL, ImageMagick's).
uint64_t loader_pixel_bytes(Vips *v, VipsImage *im, const std::string &loader,
                            int w, int page, int frames) {
  static const int kSampleBytes[] = {1, 1, 2, 2, 4, 4, 4, 8, 8, 16};
  const int f = v->format(im);
  const uint64_t sample = f >= 0 && f < 10 ? kSampleBytes[f] : 8;
  const uint64_t pixel = sample * static_cast<uint64_t>(v->bands(im));
  const uint64_t area = static_cast<uint64_t>(w) * static_cast<uint64_t>(page);
  if (names(loader, "gif") || names(loader, "webp"))
    // The frame's canvas, and for an animation the one before it.
    return area * 4 * (frames > 1 ? 2 : 1);
  if (names(loader, "heif"))
    // The decoded planes and the interleaved copy made of them.
    return area * (pixel + pixel / 2);
  if (names(loader, "jxl"))
    return area * pixel;
  if (names(loader, "magick"))
    // ImageMagick's own 16-bit RGBA pixels, then ours.
    return area * (8 + pixel);
  return 0;
}

// The frames the opened image holds, one above the other, and the pixel
// limit on all of them together.
struct Frames {
  int width = 0;
  int height = 0; // of one
  int count = 1;
};

Frames frames_of(Vips *v, VipsImage *im, const Limits &limits) {
  Frames f;
  f.width = v->width(im);
  const int total = v->height(im);
  f.height = v->page_height(im);
  if (f.height <= 0 || f.height > total || total % f.height != 0)
    f.height = total;
  f.count = f.height > 0 ? total / f.height : 1;
  if (f.width <= 0 || total <= 0 ||
      static_cast<uint64_t>(f.width) * static_cast<uint64_t>(total) >
          limits.max_pixels)
    throw Failure(
        kBadSource,
        "image of " + std::to_string(f.width) + "x" + std::to_string(f.height) +
            " pixels" +
            (f.count > 1 ? " in " + std::to_string(f.count) + " frames"
                         : std::string()) +
            " exceeds the limit of " +
            std::to_string(limits.max_pixels / 1000000) + " megapixels");
  return f;
}

// The header the planner sees, with the metadata kept in `out`.
Header read_header(Vips *v, const Opened &opened, const Input &in,
                   const Frames &f, Decoded &out) {
  VipsImage *im = opened.image.get();
  Header hd;
  hd.width = f.width;
  hd.height = f.height;
  const int o = int_field(v, im, "orientation", 1);
  hd.orientation = o >= 1 && o <= 8 ? o : 1;
  out.orientation = hd.orientation;
  out.meta.icc = blob_field(v, im, "icc-profile-data");
  std::vector<uint8_t> exif = blob_field(v, im, "exif-data");
  if (!exif.empty()) {
    out.meta.exif = exif_tiff(exif.data(), exif.size());
  } else if (in.tiff) {
    // libvips' TIFF loader leaves the file's EXIF directories alone.
    SourceFile &source = in.file;
    out.meta.exif = tiff_file_exif(
        [&source](uint8_t *into, size_t n, uint64_t at) {
          return source.read_at(into, n, at);
        },
        source.size());
  }
  std::vector<uint8_t> xmp = blob_field(v, im, "xmp-data");
  out.meta.xmp.assign(xmp.begin(), xmp.end());
  hd.decoder_bytes = in.whole + loader_pixel_bytes(v, im, opened.loader,
                                                   f.width, f.height, f.count);
  return hd;
}

// The resized frames of an animation are all kept until they are saved:
// within the budget and the pixel limit.
void check_frames(const Frames &f, const Header &hd, const Plan &p,
                  const Limits &limits) {
  if (f.count <= 1)
    return;
  const uint64_t kept = static_cast<uint64_t>(p.width) * p.height * 4 *
                        static_cast<uint64_t>(f.count);
  if (hd.decoder_bytes + kept > limits.memory_bytes)
    throw Failure(kBadArguments,
                  std::to_string(f.count) + " frames of " +
                      std::to_string(f.width) + "x" + std::to_string(f.height) +
                      " pixels would take " +
                      std::to_string((hd.decoder_bytes + kept) >> 20) +
                      " MB, over the memory limit of " +
                      std::to_string(limits.memory_bytes >> 20) + " MB");
  if (static_cast<uint64_t>(p.width) * static_cast<uint64_t>(p.height) *
          static_cast<uint64_t>(f.count) >
      limits.max_pixels)
    throw Failure(
        kBadArguments,
        std::to_string(f.count) + " frames of " + std::to_string(p.width) +
            "x" + std::to_string(p.height) + " pixels exceed the limit of " +
            std::to_string(limits.max_pixels / 1000000) + " megapixels");
}

Animation animation_of(Vips *v, VipsImage *im, int frames) {
  Animation anim;
  anim.frames = frames;
  if (frames <= 1)
    return anim;
  int *delays = nullptr;
  int n = 0;
  if (v->get_typeof(im, "delay") &&
      v->get_array_int(im, "delay", &delays, &n) == 0 && delays)
    anim.delays.assign(delays, delays + n);
  anim.delays.resize(static_cast<size_t>(frames), 100);
  anim.loop = int_field(v, im, "loop", 0);
  return anim;
}

// Loaders that render or decode at any size open again at the size the
// resampler wants; the header came from the full size. `f` becomes the
// size of the frames opened again.
void open_at_scale(Vips *v, Input &in, bool all_frames, const Plan &p,
                   Opened &opened, Frames &f) {
  const double scale = load_scale(f.width, f.height, p, opened.loader);
  if (scale == 1.0 || in.bmp)
    return;
  Opened again(v);
  open_image(v, in, all_frames, scale, again);
  VipsImage *im = again.image.get();
  const int aw = v->width(im), ah = v->height(im);
  int apage = v->page_height(im);
  if (apage <= 0 || ah % apage != 0 || ah / apage != f.count)
    apage = ah / f.count;
  if (aw > 0 && apage > 0 && ah == apage * f.count) {
    opened.image.reset(again.image.release());
    f.width = aw;
    f.height = apage;
  }
}

// Rows a strip at a time into the resampler, each strip two megabytes at
// most (larger strips only add to the peak memory), frame after frame;
// the resized frames one above the other.
Image resample_frames(Vips *v, VipsImage *im, const Frames &f, int ch,
                      const CmykToSrgb *cmyk, const Plan &p) {
  const size_t stride = static_cast<size_t>(f.width) * v->bands(im);
  std::vector<uint8_t> converted(cmyk ? static_cast<size_t>(f.width) * ch : 0);
  const int strip = static_cast<int>(
      std::max<size_t>(1, std::min<size_t>(64, (2u << 20) / stride)));
  Ref<VipsRegion> region(v, v->region_new(im));
  if (!region.get())
    throw Failure(kBadSource, v->error());
  Image result;
  result.width = p.width;
  result.height = p.height * f.count;
  result.channels = ch;
  result.pixels.resize(static_cast<size_t>(p.width) * result.height * ch);
  std::unique_ptr<Resampler> rs;
  int frame = 0;
  const int rows_in = f.height * f.count;
  for (int y = 0; y < rows_in;) {
    const int n = std::min(strip, rows_in - y);
    size_t len = 0;
    v->error_clear();
    uint8_t *rows = v->region_fetch(region.get(), 0, y, f.width, n, &len);
    if (!rows)
      throw Failure(kBadSource, v->error());
    std::unique_ptr<uint8_t, decltype(v->free)> owned(rows, v->free);
    if (len < stride * static_cast<size_t>(n))
      throw Failure(kBadSource, "libvips returned too little data");
    for (int i = 0; i < n; ++i, ++y) {
      if (!rs)
        rs.reset(new Resampler(f.width, f.height, ch, p.width, p.height));
      const uint8_t *row = rows + stride * static_cast<size_t>(i);
      if (cmyk) {
        cmyk->row(row, converted.data(), f.width);
        row = converted.data();
      }
      rs->push_row(row);
      if ((y + 1) % f.height == 0) {
        const Image one = rs->finish();
        rs.reset();
        std::memcpy(result.row(frame * p.height), one.pixels.data(),
                    one.pixels.size());
        ++frame;
      }
    }
  }
  return result;
}

} // namespace

void system_decode(SourceFile &source, const Planner &plan, Decoded &out,
                   bool all_frames, const Limits &limits) {
  QuietLibraries quiet;
  Vips *v = vips();
  if (!v->lib)
    throw Failure(kBadSource, "unknown format and " + v->failure);
  Input in = prepare(v, source, limits);
  Opened opened(v);
  open_image(v, in, all_frames, 1.0, opened);
  Frames f = frames_of(v, opened.image.get(), limits);
  const Header hd = read_header(v, opened, in, f, out);
  const Plan p = checked_plan(plan, hd);
  check_frames(f, hd, p, limits);
  Animation anim = animation_of(v, opened.image.get(), f.count);
  open_at_scale(v, in, all_frames, p, opened, f);

  std::unique_ptr<CmykToSrgb> cmyk;
  const int ch = to_8bit_rgb_or_grey(v, opened.image, out.meta, cmyk);
  VipsImage *im = opened.image.get();
  if (v->width(im) != f.width || v->height(im) != f.height * f.count)
    throw Failure(kBadSource, "libvips changed the image size");
  out.image = resample_frames(v, im, f, ch, cmyk.get(), p);
  out.animation = std::move(anim);
}

} // namespace pg
