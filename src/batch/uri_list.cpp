/*
 * Cuts dropped text into lines and keeps the local paths among them. Each line is judged by
 * itself, so a malformed one is skipped without affecting its neighbours. A line starting with '/'
 * is kept as it is, while any other must be a file URI, whose path is located first and
 * percent-decoded after.
 */
#include "batch/uri_list.h"

namespace {

// The C library's case and digit tests follow the locale; URIs do not.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Only s is lowered, so prefix must be given in lower case.
bool starts_with_nocase(const std::string &s, const char *prefix) {
  std::size_t i = 0;
  for (; prefix[i]; ++i)
    if (i >= s.size() || lower(s[i]) != prefix[i])
      return false;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

bool percent_decode(const std::string &in, std::size_t from, std::string &out) {
  out.clear();
  for (std::size_t i = from; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    // Both digits must lie inside the string: "%41" at the very end passes, "%4" does not.
    if (i + 2 >= in.size())
      return false;
    int hi = hex_value(in[i + 1]);
    int lo = hex_value(in[i + 2]);
    if (hi < 0 || lo < 0)
      return false;
    // "%2F" gives 2 * 16 + 15 = 47, the '/' character.
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0')
      return false;
    out.push_back(c);
    i += 2;
  }
  return true;
}

// Where the path of a local file URI starts, or npos for any other line.
std::size_t local_uri_path_start(const std::string &line) {
  if (!starts_with_nocase(line, "file:"))
    return std::string::npos;
  std::size_t p = 5;
  // The prefix matched, so p is at most the line's length and compare() cannot throw; a bare
  // "file:" compares as empty and is refused.
  if (line.compare(p, 2, "//") != 0)
    return line.compare(p, 1, "/") == 0 ? p : std::string::npos;
  p += 2;
  if (line.compare(p, 1, "/") == 0)
    return p;
  if (starts_with_nocase(line.substr(p), "localhost/"))
    return p + 9;
  return std::string::npos;
}

void take_line(const std::string &line, std::vector<std::string> &paths) {
  // A zero byte cannot be part of a path; such a line names no file.
  if (line.empty() || line[0] == '#' || line.find('\0') != std::string::npos)
    return;
  if (line[0] == '/') {
    paths.push_back(line);
    return;
  }
  std::size_t start = local_uri_path_start(line);
  if (start == std::string::npos)
    return;
  std::string path;
  if (percent_decode(line, start, path) && !path.empty() && path[0] == '/')
    paths.push_back(path);
}

} // namespace

std::vector<std::string> local_paths_from_uri_list(const char *text,
                                                   std::size_t length) {
  std::vector<std::string> paths;
  if (!text)
    return paths;
  std::size_t begin = 0;
  while (begin < length) {
    std::size_t end = begin;
    while (end < length && text[end] != '\n')
      ++end;
    // For "a\r\nb" the first line has end 2 and stop 1, giving "a"; the next begins at 3.
    std::size_t stop = end;
    if (stop > begin && text[stop - 1] == '\r')
      --stop;
    take_line(std::string(text + begin, stop - begin), paths);
    begin = end + 1;
  }
  return paths;
}
