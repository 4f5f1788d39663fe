#include "batch/output_name.h"

#include "batch/messages.h"
#include "platform/local_time.h"
#include "platform/path_separator.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// The expanded template lives in a buffer of this size, terminating zero
// included, so it never holds more than name_capacity - 1 bytes.
constexpr std::size_t name_capacity = 4096;

// Longer templates are refused; templates of template_used_limit bytes or
// more pass the check but are not used for naming.
constexpr std::size_t template_refused_above = 1024;
constexpr std::size_t template_used_limit = 1000;

const char refused_chars[] = "\\!:/<>?*\"|";

NameClock name_clock;

LocalTime read_clock() { return name_clock ? name_clock() : local_time_now(); }

// Position of the last dot at index 1 or later, or -1. A dot in front is
// part of the name (".profile"), never the start of an extension.
long last_inner_dot(const char *text, std::size_t length) {
  for (std::size_t i = length; i-- > 1;)
    if (text[i] == '.')
      return static_cast<long>(i);
  return -1;
}

} // namespace

void set_name_clock(NameClock clock) { name_clock = std::move(clock); }

SourceName split_source_name(const char *source_path) {
  SourceName out{"image", ".jpg"};
  if (!source_path)
    return out;

  // The first character is examined too: on this platform it is the root's
  // separator for a file such as "/photo.png", which must keep its name.
  std::size_t length = std::strlen(source_path);
  for (std::size_t i = length; i-- > 0;) {
    if (source_path[i] == path_separator) {
      out.base.assign(source_path + i + 1);
      break;
    }
  }

  long dot = last_inner_dot(out.base.data(), out.base.size());
  if (dot >= 0) {
    out.extension = out.base.substr(static_cast<std::size_t>(dot));
    out.base.erase(static_cast<std::size_t>(dot));
  }
  if (out.base.empty()) // the path named a folder
    out.base = "image";
  return out;
}

bool check_template(const char *name_template) {
  const char *tmpl = name_template ? name_template : "";
  if (std::strlen(tmpl) > template_refused_above) {
    show_alert(format_text("Template name '%s' is too long!", tmpl));
    return false;
  }
  if (std::strpbrk(tmpl, refused_chars)) {
    show_alert(format_text("'%s' contains invalid chars!", tmpl));
    return false;
  }
  return true;
}

// Worked example: template "IMG_[DATE]_####.png", source "holiday.JPG",
// counter 12, 3 March 2025, resize mode.
//   1. the extension is taken from the template as typed: ".png"; the buffer
//      keeps "IMG_[DATE]_####" (in rename-only mode ".JPG" would be kept)
//   2. "[DATE]" -> "IMG_03032025_####"
//   3. "#######" .. "#####" find nothing, "####" -> "IMG_03032025_0012"
//   4. "[NAME]" last, so that a "#" or "[DATE]" inside the source's own name
//      stays as it is
//   5. + ".png" -> "IMG_03032025_0012.png"
// Every replacement that would not fit the buffer is skipped and leaves its
// placeholder as literal text, so the expansion is cut at 4095 bytes, never
// overrun.
std::string build_output_name(const char *name_template,
                              const SourceName &source, int counter,
                              bool rename_only) {
  const char *tmpl = name_template ? name_template : "";
  std::size_t length = std::strlen(tmpl);
  if (length == 0 || length >= template_used_limit)
    return source.base + source.extension;

  char name[name_capacity];
  std::memcpy(name, tmpl, length + 1);

  std::string extension = source.extension;
  long dot = last_inner_dot(name, length);
  if (dot >= 0) {
    if (!rename_only)
      extension.assign(tmpl + dot);
    name[dot] = '\0';
  }

  LocalTime now = read_clock();
  char date[48];
  char time[32];
  std::snprintf(date, sizeof date, "%02d%02d%04d", now.day, now.month,
                now.year);
  std::snprintf(time, sizeof time, "%02d%02d", now.hour, now.minute);
  replace_all(name, name_capacity, "[DATE]", date);
  replace_all(name, name_capacity, "[TIME]", time);

  // Longest run first, so that "########" becomes a seven-digit and a plain
  // counter rather than eight plain ones.
  static const struct {
    const char *token;
    const char *format;
  } counters[] = {
      {"#######", "%07d"}, {"######", "%06d"}, {"#####", "%05d"},
      {"####", "%04d"},    {"###", "%03d"},    {"##", "%02d"},
      {"#", "%d"},
  };
  for (const auto &c : counters) {
    char digits[24];
    std::snprintf(digits, sizeof digits, c.format, counter);
    replace_all(name, name_capacity, c.token, digits);
  }

  replace_all(name, name_capacity, "[NAME]", source.base.c_str());
  return name + extension;
}

char *replace_first(char *buffer, std::size_t capacity, const char *token,
                    const char *text) {
  if (!*token)
    return buffer;
  char *found = std::strstr(buffer, token);
  if (!found)
    return buffer;

  std::size_t buffer_length = std::strlen(buffer);
  std::size_t token_length = std::strlen(token);
  std::size_t text_length = std::strlen(text);
  if (buffer_length - token_length + text_length + 1 > capacity)
    return buffer;

  char *rest = found + token_length;
  std::memmove(found + text_length, rest, std::strlen(rest) + 1);
  std::memcpy(found, text, text_length);
  return found + text_length;
}

void replace_all(char *buffer, std::size_t capacity, const char *token,
                 const char *text) {
  // Every pass searches from the start again, so a text that holds its own
  // token is expanded until the buffer is full. A token replaced by itself
  // would never fill it: a file called "[NAME].jpg" would hang the program.
  if (std::strcmp(token, text) == 0)
    return;
  while (replace_first(buffer, capacity, token, text) != buffer) {
  }
}
