#include "pipeline.h"

#include "codecs.h"
#include "effects.h"
#include "files.h"
#include "vips_path.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace pg {

namespace {

bool all_digits(const char *s, size_t n) {
  if (n == 0)
    return false;
  for (size_t i = 0; i < n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i])))
      return false;
  return true;
}

// Decimal 0..100000 without sign or spaces; leading zeros are harmless.
bool parse_side(const char *s, size_t n, int &out) {
  if (!all_digits(s, n))
    return false;
  long v = 0;
  for (size_t i = 0; i < n; ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > 100000)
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
    const size_t ip = static_cast<size_t>(dot - s);
    const size_t fp = len - ip - 1;
    if (!all_digits(s, ip) || (fp > 0 && !all_digits(dot + 1, fp)))
      return false;
  } else if (!all_digits(s, len)) {
    return false;
  }
  if (len > 64)
    return false;
  // By hand rather than strtod: the point is the separator whatever the
  // locale says.
  double v = 0.0, scale = 1.0;
  bool frac = false;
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
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < file_name_start(path))
    return "";
  std::string e = path.substr(dot);
  for (char &c : e)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

} // namespace

Request parse_arguments(int argc, const char *const *argv) {
  if (argc != 5)
    throw Failure(kBadArguments,
                  "expected 4 arguments: <width>x<height> <sharpen> <source> "
                  "<target>");
  Request r;
  const char *size = argv[1];
  const char *x = std::strchr(size, 'x');
  if (!x || !parse_side(size, static_cast<size_t>(x - size), r.width) ||
      !parse_side(x + 1, std::strlen(x + 1), r.height))
    throw Failure(kBadArguments,
                  std::string("bad size '") + size +
                      "': expected <width>x<height>, each 0..100000");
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
    if (!vips_can_save(r.extension, why))
      throw Failure(kBadOutputType,
                    "unsupported output type " + r.extension + ": " + why);
  }
  return r;
}

Plan output_size(int req_w, int req_h, int w, int h) {
  Plan p;
  p.width = req_w;
  p.height = req_h;
  // Rounded to nearest, at least one pixel.
  if (req_h == 0)
    p.height = static_cast<int>(
        std::max<uint64_t>(1, (2ull * req_w * h + w) / (2ull * w)));
  else if (req_w == 0)
    p.width = static_cast<int>(
        std::max<uint64_t>(1, (2ull * req_h * w + h) / (2ull * h)));
  if (static_cast<uint64_t>(p.width) * static_cast<uint64_t>(p.height) >
      kMaxPixels)
    throw Failure(kBadArguments, "output of " + std::to_string(p.width) + "x" +
                                     std::to_string(p.height) +
                                     " pixels exceeds the limit of " +
                                     std::to_string(kMaxPixels / 1000000) +
                                     " megapixels");
  return p;
}

Planner planner_for(int req_w, int req_h) {
  return [req_w, req_h](const Header &h) {
    const bool turned = h.orientation >= 5;
    const int dw = turned ? h.height : h.width;
    const int dh = turned ? h.width : h.height;
    const Plan d = output_size(req_w, req_h, dw, dh);
    Plan stored = d;
    if (turned) {
      stored.width = d.height;
      stored.height = d.width;
    }
    return stored;
  };
}

void run(const Request &r) {
  Decoded d;
  const Planner plan = planner_for(r.width, r.height);
  {
    // Read completely before anything is written: source and target may be
    // the same file.
    SourceFile src(r.source);
    if (!decode_fast(src.data(), src.size(), plan, d)) {
      const bool bmp =
          src.size() >= 2 && src.data()[0] == 'B' && src.data()[1] == 'M';
      vips_decode(r.source, plan, d, bmp);
    }
  }
  Image img = apply_orientation(std::move(d.image), d.orientation);
  img = sharpen(std::move(img), r.sharpen);
  std::vector<uint8_t> bytes;
  switch (r.type) {
  case OutputType::Jpeg:
    bytes = encode_jpeg(flatten_on_white(std::move(img)), d.meta);
    break;
  case OutputType::Png:
    bytes = encode_png(img, d.meta);
    break;
  case OutputType::Webp:
    bytes = encode_webp(img, d.meta);
    break;
  case OutputType::Other:
    bytes = vips_encode(img, d.meta, r.extension);
    break;
  }
  replace_file(r.target, bytes.data(), bytes.size());
}

} // namespace pg
