/*
 * Three independent helpers that share no state.
 */
#include "platform/text.h"

#include <climits>
#include <cstdio>

int clamp_to_int(double v) {
  if (v != v)
    return 0;
  // Checked before the cast, since converting an out-of-range double to int is undefined.
  if (v >= static_cast<double>(INT_MAX))
    return INT_MAX;
  if (v <= static_cast<double>(INT_MIN))
    return INT_MIN;
  return static_cast<int>(v);
}

std::size_t utf8_cut(const char *text, std::size_t n, std::size_t limit) {
  if (n <= limit)
    return n;
  // For "aé" (61 C3 A9) and limit 2, text[2] is A9, so cut drops to 1.
  std::size_t cut = limit;
  // A continuation byte (10xxxxxx) is inside the character before it.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  return cut;
}

std::string escape_controls(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // As signed char, UTF-8 bytes above 0x7F would be negative and pass for controls.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out.push_back(ch);
    }
  }
  return out;
}
