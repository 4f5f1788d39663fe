#include "pnm.h"

#include "codecs.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace pg {

namespace {

bool space(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}

// The header's next token: whitespace and comments ('#' to the end of the
// line) skipped. Empty when the data ends first.
std::string token(const uint8_t *d, size_t n, size_t &at) {
  for (;;) {
    while (at < n && space(d[at]))
      ++at;
    if (at < n && d[at] == '#') {
      while (at < n && d[at] != '\n' && d[at] != '\r')
        ++at;
      continue;
    }
    break;
  }
  const size_t start = at;
  while (at < n && !space(d[at]) && d[at] != '#')
    ++at;
  // A token that runs to the end of what was read may go on beyond it.
  if (at == n)
    return std::string();
  return std::string(reinterpret_cast<const char *>(d) + start, at - start);
}

// Decimal digits alone, at most `most`; false otherwise.
bool whole_number(const std::string &t, uint64_t most, uint64_t &out) {
  if (t.empty() || t.size() > 20)
    return false;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9')
      return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > most)
      return false;
  }
  out = v;
  return true;
}

} // namespace

bool is_pnm(const uint8_t *d, size_t n) {
  return n >= 2 && d[0] == 'P' &&
         ((d[1] >= '1' && d[1] <= '6') || d[1] == 'F' || d[1] == 'f');
}

void check_pnm_header(const uint8_t *d, size_t n, const Limits &limits) {
  if (!is_pnm(d, n))
    return;
  const char kind = static_cast<char>(d[1]);
  const char *name = kind == '1' || kind == '4'   ? "PBM"
                     : kind == '2' || kind == '5' ? "PGM"
                     : kind == 'F' || kind == 'f' ? "PFM"
                                                  : "PPM";
  const auto bad = [name](const std::string &why) {
    return Failure(kBadSource, std::string("bad ") + name + " header: " + why);
  };
  size_t at = 2;
  const std::string w = token(d, n, at), h = token(d, n, at);
  if (w.empty() || h.empty())
    throw bad("it ends before the image size");
  // Far beyond any limit, but still a size to name in the message.
  const uint64_t kMost = uint64_t(1) << 60;
  uint64_t width = 0, height = 0;
  if (!whole_number(w, kMost, width) || width == 0)
    throw bad("width '" + w + "' is not a whole number from 1");
  if (!whole_number(h, kMost, height) || height == 0)
    throw bad("height '" + h + "' is not a whole number from 1");
  if (width > limits.max_pixels / height)
    throw Failure(kBadSource, "image of " + w + "x" + h +
                                  " pixels exceeds the limit of " +
                                  std::to_string(limits.max_pixels / 1000000) +
                                  " megapixels");
  if (kind == '1' || kind == '4')
    return; // bitmaps have no maximum value
  const std::string m = token(d, n, at);
  if (m.empty())
    throw bad("it ends before the maximum value");
  if (kind == 'F' || kind == 'f') {
    char *end = nullptr;
    const double scale = std::strtod(m.c_str(), &end);
    if (*end != '\0' || scale == 0.0 || !std::isfinite(scale))
      throw bad("scale '" + m + "' is not a number other than 0");
    return;
  }
  uint64_t maxval = 0;
  if (!whole_number(m, 65535, maxval) || maxval == 0)
    throw bad("maximum value '" + m +
              "' is not a whole number from 1 to 65535");
}

} // namespace pg
