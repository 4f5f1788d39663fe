#include "app/settings.h"

#include "platform/replace_file.h"
#include "ui/main_window.h"

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Value_Input.H>
#include <FL/Fl_Value_Slider.H>

#include <charconv>
#include <climits>
#include <cstdio>
#include <string>

namespace {

const char settings_file[] = "pg_config.dat";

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

// "%f" into a float for the decimal forms: [sign] digits [. digits]
// [e [sign] digits], with at least one digit before the exponent. What does
// not give a finite float (inf, nan, 1e99) counts as no number: the slider
// and the resizer's command line only make sense with a real value.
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
  for (; is_digit(*s); ++s, digits = true)
    number.push_back(*s);
  if (*s == '.') {
    number.push_back(*s++);
    for (; is_digit(*s); ++s, digits = true)
      number.push_back(*s);
  }
  if (!digits)
    return false;
  if (*s == 'e' || *s == 'E') {
    const char *e = s + 1;
    if (*e == '-' || *e == '+')
      ++e;
    if (is_digit(*e)) {
      number.append(s, e);
      for (; is_digit(*e); ++e)
        number.push_back(*e);
    }
  }
  float parsed = 0.0f;
  auto result = std::from_chars(number.data(), number.data() + number.size(),
                                parsed, std::chars_format::general);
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

// Truncation toward zero that cannot overflow: a field may hold 1e30.
int truncate_to_int(double v) {
  if (v != v)
    return 0;
  if (v >= static_cast<double>(INT_MAX))
    return INT_MAX;
  if (v <= static_cast<double>(INT_MIN))
    return INT_MIN;
  return static_cast<int>(v);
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

// Width and height: a negative number means 0. A line that holds no number
// leaves the field as it is (at start-up the 0 it was built with).
void load_size(const std::string &line, Fl_Value_Input *field) {
  int value = 0;
  if (!scan_int(line.c_str(), value))
    return;
  field->value(value < 0 ? 0 : value);
}

} // namespace

int load_settings() {
  std::FILE *file = std::fopen(settings_file, "rb");
  if (!file)
    return 1;
  read_settings(file);
  std::fclose(file);
  return 0;
}

void read_settings(std::FILE *file) {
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
      main_window->resize(x, y, main_window->w(), main_window->h());
      break;
    }
    case 2:
      output_folder->value(text_before_control(line.c_str()).c_str());
      break;
    case 3:
      load_size(line, new_width);
      break;
    case 4:
      load_size(line, new_height);
      break;
    case 5: {
      float value = 0.0f;
      // <= rather than <: a "-0" would otherwise be written back as
      // "-0.00000".
      if (scan_float(line.c_str(), value))
        sharpen->value(value <= 0.0f ? 0.0 : static_cast<double>(value));
      break;
    }
    case 6:
      name_template->value(text_before_control(line.c_str()).c_str());
      break;
    }
  }
}

int save_settings() {
  // All or nothing: a full disk or a crash while writing leaves the
  // previous file as it was.
  std::string text = settings_text();
  return replace_file(settings_file, text.data(), text.size()) ? 0 : 1;
}

std::string settings_text() {
  std::string text;
  append_int(text, main_window->x());
  text.push_back(' ');
  append_int(text, main_window->y());
  text.push_back('\n');
  // Cut where the reader would cut anyway: a line break in a folder name
  // must not push the later values onto the wrong lines. For the same
  // reason the folder line, line end included, must fit one read; only a
  // damaged file can have given a folder that long.
  text += text_before_control(output_folder->value()).substr(0, line_limit - 1);
  text.push_back('\n');
  append_int(text, truncate_to_int(new_width->value()));
  text.push_back('\n');
  append_int(text, truncate_to_int(new_height->value()));
  text.push_back('\n');
  append_fixed5(text, sharpen->value());
  text.push_back('\n');
  text += text_before_control(name_template->value());
  text.push_back('\n');
  return text;
}
