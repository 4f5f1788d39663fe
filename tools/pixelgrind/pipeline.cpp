/*
 * Turns the command line's strings into a Request, and a Request into the bytes of the target
 * file. run opens the source and passes it to resize, which hands the decoder a Planner; the
 * decoder calls it with the source's header and learns the stored size to produce, or gets a
 * Failure when pixels or memory exceed the limits. For a JPEG target the resized rows can flow
 * straight into JpegStream, which has the file encoded when decoding ends. Otherwise the whole
 * image goes through finish_frames, a conversion to sRGB where the target carries no profile, and
 * an encoder. The target is written last, after the source has been let go.
 */
#include "pipeline.h"

#include "codecs.h"
#include "effects.h"
#include "environment.h"
#include "files.h"
#include "platform/resizer_contract.h"
#include "resample.h"
#include "system_codecs.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace pg {

namespace {

// An empty run is not a number; this is what makes parse_side refuse "x600" and "800x".
bool all_digits(const char *s, size_t n) {
  if (n == 0)
    return false;
  // The cast is for bytes above 127: where char is signed they would reach isdigit as negative
  // values, which it does not accept.
  for (size_t i = 0; i < n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i])))
      return false;
  return true;
}

// Decimal 0..resizer_largest_side without sign or spaces; leading zeros are
// harmless.
bool parse_side(const char *s, size_t n, int &out) {
  if (!all_digits(s, n))
    return false;
  long v = 0;
  for (size_t i = 0; i < n; ++i) {
    v = v * 10 + (s[i] - '0');
    // Tested after each digit, so a long run of digits is refused at the first value above the
    // limit instead of growing on. "000800" still gives 800.
    if (v > resizer_largest_side)
      return false;
  }
  out = static_cast<int>(v);
  return true;
}

// Digits, optionally a point and more digits: "1", "0.5", "0.500000".
bool parse_sharpen(const char *s, double &out) {
  const char *dot = std::strchr(s, '.');
  const size_t len = std::strlen(s);
  if (dot) {
    // Digits before and after the first point. "1." passes with none after it, ".5" fails for want
    // of one before it, and "1.2.3" fails because "2.3" is not all digits.
    const size_t ip = static_cast<size_t>(dot - s);
    const size_t fp = len - ip - 1;
    if (!all_digits(s, ip) || (fp > 0 && !all_digits(dot + 1, fp)))
      return false;
  } else if (!all_digits(s, len)) {
    return false;
  }
  // Keeps v below 1e64, far inside the range of a double, so the loop below cannot reach infinity.
  if (len > 64)
    return false;
  // By hand rather than strtod: the point is the separator whatever the
  // locale says.
  double v = 0.0, scale = 1.0;
  bool frac = false;
  // For "12.5" v goes 1, 12, and after the point scale becomes 0.1 and v 12.5.
  for (const char *p = s; *p; ++p) {
    if (*p == '.') {
      frac = true;
      continue;
    }
    if (frac) {
      scale /= 10.0;
      v += (*p - '0') * scale;
    } else {
      v = v * 10.0 + (*p - '0');
    }
  }
  out = v;
  return true;
}

std::string lower_extension(const std::string &path) {
  // A dot before the file name belongs to a directory: "out.d/picture" has no extension. "photo."
  // yields just ".", which parse_arguments refuses along with the empty one.
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < file_name_start(path))
    return "";
  std::string e = path.substr(dot);
  for (char &c : e)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// Megabytes, rounded up: a need just over the limit never reads as equal.
uint64_t mb(uint64_t bytes) { return (bytes + (1u << 20) - 1) >> 20; }

std::string size_text(uint64_t w, uint64_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

void check_sides(uint64_t w, uint64_t h, const Limits &l) {
  // Zero or less means that the format sets no limit per side. When both sides are too large, the
  // message names the width.
  if (l.max_side <= 0)
    return;
  const uint64_t max = static_cast<uint64_t>(l.max_side);
  if (w > max || h > max)
    throw Failure(kBadArguments,
                  std::string("output ") + (w > max ? "width" : "height") +
                      " of " + std::to_string(w > max ? w : h) +
                      " pixels exceeds " + l.format + "'s limit of " +
                      std::to_string(max) + " pixels per side");
}

} // namespace

Request parse_arguments(int argc, const char *const *argv) {
  if (argc != 1 + resizer_arguments)
    throw Failure(kBadArguments,
                  "expected 4 arguments: <width>x<height> <sharpen> <source> "
                  "<target>");
  Request r;
  const char *size = argv[1];
  // Splits at the first x. A second one, as in "800x600x2", lands in the height's text and fails
  // there as a non-digit.
  const char *x = std::strchr(size, 'x');
  if (!x || !parse_side(size, static_cast<size_t>(x - size), r.width) ||
      !parse_side(x + 1, std::strlen(x + 1), r.height))
    throw Failure(kBadArguments, std::string("bad size '") + size +
                                     "': expected <width>x<height>, each 0.." +
                                     std::to_string(resizer_largest_side));
  // One side may be 0 and is then derived from the source's proportions; with both 0 there is
  // nothing to derive from.
  if (r.width == 0 && r.height == 0)
    throw Failure(kBadArguments, "bad size '0x0': one side must be above 0");
  if (!parse_sharpen(argv[2], r.sharpen))
    throw Failure(kBadArguments, std::string("bad sharpen amount '") + argv[2] +
                                     "': expected a number such as 0.5");
  r.source = argv[3];
  r.target = argv[4];
  if (r.source.empty())
    throw Failure(kBadArguments, "empty source path");
  if (r.target.empty())
    throw Failure(kBadArguments, "empty target path");
  r.extension = lower_extension(r.target);
  if (r.extension == ".jpg" || r.extension == ".jpeg" ||
      r.extension == ".jpe" || r.extension == ".jfif") {
    r.type = OutputType::Jpeg;
  } else if (r.extension == ".png") {
    r.type = OutputType::Png;
  } else if (r.extension == ".webp") {
    r.type = OutputType::Webp;
  } else {
    r.type = OutputType::Other;
    std::string why;
    if (r.extension.size() < 2)
      throw Failure(kBadOutputType, "target has no file extension");
    if (!system_can_save(r.extension, why))
      throw Failure(kBadOutputType,
                    "unsupported output type " + r.extension + ": " + why);
  }
  // A side the format cannot hold, or both sides beyond the pixel limit,
  // are known before the source is opened.
  const Limits limits = limits_for(r.type, r.extension);
  check_sides(static_cast<uint64_t>(r.width), static_cast<uint64_t>(r.height),
              limits);
  // With both sides given the source's proportions play no part, so 1x1 stands in for it. The
  // result is dropped; the call is made for the Failure it may throw.
  if (r.width > 0 && r.height > 0)
    output_size(r.width, r.height, 1, 1, limits);
  return r;
}

Limits limits_for(OutputType type, const std::string &extension) {
  Limits l;
  l.memory_bytes = environment().memory_bytes;
  switch (type) {
  case OutputType::Jpeg:
    l.max_side = 65500;
    l.format = "JPEG";
    break;
  case OutputType::Webp:
    l.max_side = 16383;
    l.format = "WebP";
    break;
  case OutputType::Png:
    break;
  case OutputType::Other:
    if (extension == ".gif") {
      l.max_side = 65535;
      l.format = "GIF";
    }
    break;
  }
  return l;
}

Plan output_size(int req_w, int req_h, int w, int h, const Limits &limits) {
  // Rounded to nearest, at least one pixel.
  uint64_t pw = static_cast<uint64_t>(req_w);
  uint64_t ph = static_cast<uint64_t>(req_h);
  // Adding half the divisor before dividing rounds to nearest: 1000x0 from 3000x2000 is (4000000 +
  // 3000) / 6000 = 667. A 5000x10 source at width 100 comes to 0 and is raised to 1. The sums are
  // in 64 bits, and w and h must be above 0.
  if (req_h == 0)
    ph = std::max<uint64_t>(1, (2ull * req_w * h + w) / (2ull * w));
  else if (req_w == 0)
    pw = std::max<uint64_t>(1, (2ull * req_h * w + h) / (2ull * h));
  // Repeated here because a derived side can break the limit even though the requested one passed
  // in parse_arguments.
  check_sides(pw, ph, limits);
  if (pw * ph > limits.max_pixels)
    throw Failure(
        kBadArguments,
        "output of " + size_text(pw, ph) + " pixels exceeds the limit of " +
            std::to_string(limits.max_pixels / 1000000) + " megapixels");
  Plan p;
  p.width = static_cast<int>(pw);
  p.height = static_cast<int>(ph);
  return p;
}

Planner planner_for(int req_w, int req_h, const Limits &limits) {
  // The limits are captured by value: the planner outlives this call, and a reference to the
  // default argument would dangle.
  return [req_w, req_h, limits](const Header &h) {
    // EXIF orientations 5 to 8 swap the sides. A stored 4000x3000 with orientation 6 is shown as
    // 3000x4000; a request for 600x0 gives 600x800 as shown, so the resampler must produce
    // 800x600.
    const bool turned = h.orientation >= 5;
    const int dw = turned ? h.height : h.width;
    const int dh = turned ? h.width : h.height;
    const Plan d = output_size(req_w, req_h, dw, dh, limits);
    Plan stored = d;
    if (turned) {
      stored.width = d.height;
      stored.height = d.width;
    }
    // Measured at the source's full size with four channels: the most any
    // decoder hands the resampler.
    const uint64_t filter = resampler_working_bytes(
        h.width, h.height, 4, stored.width, stored.height);
    const uint64_t output = static_cast<uint64_t>(stored.width) *
                            static_cast<uint64_t>(stored.height) * 4;
    // decode_png_rows plans an interlaced image twice, the second time with decoder_bytes filled
    // in, so the planner must keep giving the same size for the same header sides.
    const uint64_t total = filter + output + h.decoder_bytes;
    if (total > limits.memory_bytes)
      throw Failure(kBadArguments,
                    "resizing " + size_text(dw, dh) + " to " +
                        size_text(d.width, d.height) + " would take " +
                        std::to_string(mb(total)) + " MB of memory (decoder " +
                        std::to_string(mb(h.decoder_bytes)) + " MB, filter " +
                        std::to_string(mb(filter)) + " MB, output " +
                        std::to_string(mb(output)) +
                        " MB), over the memory limit of " +
                        std::to_string(limits.memory_bytes >> 20) + " MB");
    return stored;
  };
}

namespace {

// Orientation and sharpening, frame by frame for an animation; in place
// when the frames keep their shape, so that the frames are held once.
Image finish_frames(Image img, const Decoded &d, double amount) {
  const int frames = d.animation.frames;
  if (frames <= 1)
    return sharpen(apply_orientation(std::move(img), d.orientation), amount);
  // The frames lie stacked in one tall image: 12 frames in a height of 1200 are 100 rows each.
  const int fh = img.height / frames;
  const size_t frame_bytes = static_cast<size_t>(img.width) * fh * img.channels;
  // Orientations up to 4 only mirror or turn upside down, and a square frame keeps its shape even
  // when its sides swap.
  const bool same_shape = d.orientation <= 4 || img.width == fh;
  Image out;
  for (int f = 0; f < frames; ++f) {
    Image part;
    part.width = img.width;
    part.height = fh;
    part.channels = img.channels;
    // Each frame is worked on as its own image, so that neither turning nor sharpening mixes rows
    // of neighbouring frames.
    part.pixels.assign(img.row(f * fh), img.row(f * fh) + frame_bytes);
    part = sharpen(apply_orientation(std::move(part), d.orientation), amount);
    if (same_shape) {
      std::copy(part.pixels.begin(), part.pixels.end(), img.row(f * fh));
      continue;
    }
    // Turned frames are stacked anew: 12 of 200x100 become 100 wide and 2400 high.
    out.width = part.width;
    out.height += part.height;
    out.channels = part.channels;
    out.pixels.insert(out.pixels.end(), part.pixels.begin(), part.pixels.end());
  }
  return same_shape ? img : out;
}

// Output types whose files carry an ICC profile; the others get their
// pixels converted to sRGB instead.
bool carries_icc(const Request &r) {
  if (r.type != OutputType::Other)
    return true;
  // An extension of type Other that is not listed, .gif among them, has its pixels converted in
  // resize.
  static const char *const kWith[] = {".tif",  ".tiff", ".heic", ".heif",
                                      ".avif", ".jxl",  ".bmp"};
  for (const char *e : kWith)
    if (r.extension == e)
      return true;
  return false;
}

// Sharpens and encodes a JPEG row by row as the resampler finishes them,
// so that encoding overlaps decoding instead of following it. It takes
// only an upright still image; any other goes the usual way, whole.
class JpegStream {
public:
  // Keeps a reference to d, which must outlive the stream. Orientation and metadata are read only
  // when row 0 arrives, since the decoder fills them in after this constructor has run.
  JpegStream(const Decoded &d, double amount) : d_(d), amount_(amount) {}

  // Rows must come in order from 0, each once. Output runs one row behind, because sharpening
  // needs the row below: with three rows, row 1 writes 0, and row 2 writes 1 and then 2. When
  // start declined the image there is no writer, the rows are ignored and done stays false.
  void row(const Image &img, int y) {
    if (y == 0)
      start(img);
    if (!writer_)
      return;
    if (y > 0)
      put(img, y - 1); // now that the row below it is there
    if (y == img.height - 1) {
      put(img, y);
      bytes_ = writer_->finish();
      done_ = true;
    }
  }

  bool done() const { return done_; }
  std::vector<uint8_t> take() { return std::move(bytes_); }

private:
  void start(const Image &img) {
    if (d_.orientation != 1 || d_.animation.frames > 1)
      return;
    // With 2 or 4 channels the last one is alpha, which JPEG cannot hold, so the encoder gets 1 or
    // 3.
    alpha_ = img.channels == 2 || img.channels == 4;
    Image shape; // what the encoder gets, for its metadata
    shape.width = img.width;
    shape.height = img.height;
    shape.channels = alpha_ ? img.channels - 1 : img.channels;
    sharp_.reset(new RowSharpener(img.width, img.channels, amount_));
    line_.resize(static_cast<size_t>(img.width) * img.channels);
    flat_.resize(static_cast<size_t>(img.width) * shape.channels);
    writer_.reset(new JpegWriter(shape.width, shape.height, shape.channels,
                                 metadata_for(d_.meta, shape)));
  }

  void put(const Image &img, int y) {
    const uint8_t *row = sink_row(img, y);
    if (sharp_->active()) {
      // At the top and bottom edge the row serves as its own missing neighbour. The result goes to
      // line_ and not back into img, because the next row still needs this one unsharpened.
      sharp_->row(sink_row(img, std::max(0, y - 1)), row,
                  sink_row(img, std::min(img.height - 1, y + 1)), line_.data());
      row = line_.data();
    }
    // Flattened after sharpening, the same order as on the whole-image way through finish_frames.
    if (alpha_) {
      flatten_on_white(row, static_cast<size_t>(img.width), img.channels,
                       flat_.data());
      row = flat_.data();
    }
    writer_->write_rows(row, 1);
  }

  const Decoded &d_;
  double amount_;
  bool alpha_ = false;
  bool done_ = false;
  std::unique_ptr<RowSharpener> sharp_;
  std::unique_ptr<JpegWriter> writer_;
  std::vector<uint8_t> line_, flat_, bytes_;
};

} // namespace

std::vector<uint8_t> resize(ByteSource &src, const Request &r,
                            const Limits &limits,
                            const GeneralDecoder &general) {
  Decoded d;
  const Planner plan = planner_for(r.width, r.height, limits);
  std::unique_ptr<JpegStream> stream;
  if (r.type == OutputType::Jpeg) {
    stream.reset(new JpegStream(d, r.sharpen));
    // Set before decoding starts, on the same d that general receives, so either decoder can feed
    // the stream.
    d.on_row = [&stream](const Image &img, int y) { stream->row(img, y); };
    d.rows_only = true; // the stream takes every upright still image
  }
  // Animations stay animations where the target can hold them.
  const bool all_frames = system_keeps_animation(r.extension);
  if (!decode_fast(src, plan, d, limits)) {
    if (!general)
      throw Failure(kBadSource, "unsupported image format");
    general(plan, d, all_frames);
  }
  // The callback refers to stream, which is destroyed before d, so it is not kept beyond decoding.
  d.on_row = nullptr;
  if (stream && stream->done())
    return stream->take();
  if (d.image.pixels.empty()) // rows-only, yet the stream did not take them
    throw Failure(kBadSource, "the resized rows were not kept");
  // Only the pixels are moved out of d; its orientation, animation and metadata are still read
  // below.
  Image img = finish_frames(std::move(d.image), d, r.sharpen);
  if (!carries_icc(r))
    img = icc_to_srgb(std::move(img), d.meta);
  // Must come before the switch, whose encoders are given no animation: a WebP target with several
  // frames goes to system_encode, not encode_webp.
  if (d.animation.frames > 1)
    return system_encode(img, d.meta, r.extension, d.animation);
  switch (r.type) {
  case OutputType::Jpeg:
    // Reached when the stream declined the image, for example because it has to be turned.
    return encode_jpeg(flatten_on_white(std::move(img)), d.meta);
  case OutputType::Png:
    // The budget lets encode_png choose between compressing the image whole and row by row.
    return encode_png(img, d.meta, limits.memory_bytes);
  case OutputType::Webp:
    return encode_webp(img, d.meta);
  case OutputType::Other:
    break;
  }
  return system_encode(img, d.meta, r.extension);
}

void run(const Request &r) {
  std::vector<uint8_t> bytes;
  {
    // Read completely before anything is written: source and target may be
    // the same file.
    SourceFile src(r.source);
    const Limits limits = limits_for(r.type, r.extension);
    bytes = resize(
        src, r, limits,
        [&src, &limits](const Planner &plan, Decoded &d, bool all_frames) {
          system_decode(src, plan, d, all_frames, limits);
        });
    // A Failure here or in resize skips replace_file, so the existing target is not touched.
    src.check_unchanged();
  }
  replace_file(r.target, bytes.data(), bytes.size(), r.new_target);
}

} // namespace pg
