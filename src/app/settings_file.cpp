#include "app/settings_file.h"

#include "platform/text.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <string>

namespace {

// One read takes at most this many bytes of a line, its line end included;
// the rest of a longer line is read as the next line.
const std::size_t line_limit = 1022;

// The next line as a text-mode fgets with a 1023-byte buffer would give it:
// CR LF counts as a single LF, so files from either platform split the same.
bool read_line(std::FILE *file, std::string &line) {
  line.clear();
  while (line.size() < line_limit) {
    int c = std::getc(file);
    if (c == EOF)
      break;
    if (c == '\r') {
      int next = std::getc(file);
      if (next == '\n')
        c = '\n';
      else if (next != EOF)
        std::ungetc(next, file);
    }
    line.push_back(static_cast<char>(c));
    if (c == '\n')
      break;
  }
  return !line.empty();
}

// Reading and writing go by these alone, never by the C library's locale:
// a settings file written under one language must read the same under any
// other, and GTK may change the locale while the program runs.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "%d": white space, a sign, digits. Numbers beyond int saturate instead of
// wrapping. Returns the position after the number, or nullptr when there is
// none.
const char *scan_int(const char *s, int &value) {
  while (is_blank(*s))
    ++s;
  bool negative = *s == '-';
  if (*s == '-' || *s == '+')
    ++s;
  if (!is_digit(*s))
    return nullptr;
  long long magnitude = 0;
  const long long limit = static_cast<long long>(INT_MAX) + 1;
  for (; is_digit(*s); ++s)
    if (magnitude <= limit)
      magnitude = magnitude * 10 + (*s - '0');
  if (magnitude > limit)
    magnitude = limit;
  if (negative)
    value = static_cast<int>(-magnitude);
  else
    value = static_cast<int>(magnitude < limit ? magnitude : INT_MAX);
  return s;
}

bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The mantissa and exponent of a number as "%f" reads it, appended to
// number: digits [. digits] [e|p [sign] digits], e for decimal and p for
// hexadecimal numbers; an exponent without digits is not part of it.
// Returns the position after them and whether there was any digit.
const char *scan_mantissa(const char *s, bool hex, std::string &number,
                          bool &digits) {
  auto digit = [hex](char c) { return hex ? is_hex_digit(c) : is_digit(c); };
  digits = false;
  for (; digit(*s); ++s, digits = true)
    number.push_back(*s);
  if (*s == '.') {
    number.push_back(*s++);
    for (; digit(*s); ++s, digits = true)
      number.push_back(*s);
  }
  if (!digits)
    return s;
  const char mark = hex ? 'p' : 'e';
  if (*s == mark || *s == mark - 32) {
    const char *e = s + 1;
    if (*e == '-' || *e == '+')
      ++e;
    if (is_digit(*e)) {
      number.append(s, e);
      for (; is_digit(*e); ++e)
        number.push_back(*e);
      s = e;
    }
  }
  return s;
}

// "%f" into a float: [sign] and either the decimal form or the hexadecimal
// one ("0x1p-1" is 0.5), as C's scanf reads them. What does not give a
// finite float (inf, nan, 1e99) counts as no number: the slider and the
// resizer's command line only make sense with a real value.
bool scan_float(const char *s, float &value) {
  while (is_blank(*s))
    ++s;
  std::string number;
  if (*s == '-' || *s == '+') {
    if (*s == '-')
      number.push_back('-');
    ++s;
  }
  bool digits = false;
  std::chars_format format = std::chars_format::general;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    std::string hex = number;
    scan_mantissa(s + 2, true, hex, digits);
    if (digits) {
      number = hex;
      format = std::chars_format::hex;
    }
  }
  if (!digits)
    scan_mantissa(s, false, number, digits);
  if (!digits)
    return false;
  float parsed = 0.0f;
  // from_chars takes no sign but '-', and its hexadecimal form no "0x".
  auto result = std::from_chars(number.data(), number.data() + number.size(),
                                parsed, format);
  if (result.ec != std::errc() || result.ptr != number.data() + number.size())
    return false;
  value = parsed;
  return true;
}

// The line up to its first control character: the line end goes, and so
// does everything after a tab. Bytes from 128 up (UTF-8, accents) stay.
std::string text_before_control(const char *s) {
  std::string text;
  for (; static_cast<unsigned char>(*s) >= 32; ++s)
    text.push_back(*s);
  return text;
}

void append_int(std::string &out, int value) {
  char buf[16];
  auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, result.ptr);
}

// "%.5f", with a point whatever the locale.
void append_fixed5(std::string &out, double value) {
  char buf[400]; // DBL_MAX has 309 digits before the point
  auto result =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 5);
  if (result.ec == std::errc())
    out.append(buf, result.ptr);
  else
    out.append("0.00000");
}

} // namespace

void read_settings(std::FILE *file, Settings &s) {
  // Each line is handled by itself: a bad line never stops the later ones.
  // A missing line (end of file) changes nothing, and neither do the lines
  // after it; a line that begins with a zero byte is skipped alone.
  std::string line;
  for (int number = 1; number <= 6; ++number) {
    if (!read_line(file, line))
      break;
    if (line[0] == '\0')
      continue;
    switch (number) {
    case 1: {
      int x = 1, y = 1;
      const char *rest = scan_int(line.c_str(), x);
      if (rest)
        scan_int(rest, y);
      s.x = x;
      s.y = y;
      break;
    }
    case 2:
      s.output_folder = text_before_control(line.c_str());
      break;
    case 3:
    case 4: {
      // A negative size means 0. A line that holds no number leaves the
      // value as it is (at start-up the 0 the window was built with).
      int value = 0;
      if (scan_int(line.c_str(), value))
        (number == 3 ? s.width : s.height) = value < 0 ? 0 : value;
      break;
    }
    case 5: {
      float value = 0.0f;
      // <= rather than <: a "-0" would otherwise be written back as
      // "-0.00000".
      if (scan_float(line.c_str(), value))
        s.sharpen = value <= 0.0f ? 0.0 : static_cast<double>(value);
      break;
    }
    case 6:
      s.name_template = text_before_control(line.c_str());
      break;
    }
  }
}

std::string settings_text(const Settings &s, const char *line_end) {
  std::string text;
  append_int(text, s.x);
  text.push_back(' ');
  append_int(text, s.y);
  text += line_end;
  // Cut where the reader would cut anyway: a line break in a folder name
  // must not push the later values onto the wrong lines. For the same
  // reason the folder line, line end included, must fit one read; only a
  // damaged file can have given a folder that long.
  text +=
      text_before_control(s.output_folder.c_str()).substr(0, line_limit - 1);
  text += line_end;
  append_int(text, clamp_to_int(s.width));
  text += line_end;
  append_int(text, clamp_to_int(s.height));
  text += line_end;
  append_fixed5(text, s.sharpen);
  text += line_end;
  text += text_before_control(s.name_template.c_str());
  text += line_end;
  return text;
}
