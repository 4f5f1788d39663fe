// Any settings file, however damaged, is read without a fault, and what the
// program then writes is a file of six lines that reads back to itself: the
// second save of a round trip equals the third. (The first may still differ
// from the second in the last digit of the sharpen amount, which a float
// cannot always hold.) Written with CR LF, as on Windows, it reads back the
// same too.
#include "app/settings_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string load_and_save(const void *data, size_t size,
                          const char *line_end = "\n") {
  // fmemopen refuses a zero-length buffer; an empty file reads as nothing.
  static char empty = 0;
  std::FILE *file = size ? fmemopen(const_cast<void *>(data), size, "rb")
                         : fmemopen(&empty, 1, "rb");
  if (!file)
    std::abort();
  Settings s;
  if (size)
    read_settings(file, s);
  std::fclose(file);
  return settings_text(s, line_end);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string first = load_and_save(data, size);
  if (std::count(first.begin(), first.end(), '\n') != 6)
    std::abort();
  std::string second = load_and_save(first.data(), first.size());
  std::string third = load_and_save(second.data(), second.size());
  if (second != third) {
    std::fprintf(stderr, "second:\n%s\nthird:\n%s\n", second.c_str(),
                 third.c_str());
    std::abort();
  }
  std::string crlf = load_and_save(second.data(), second.size(), "\r\n");
  if (load_and_save(crlf.data(), crlf.size()) != second) {
    std::fprintf(stderr, "with CR LF:\n%s\n", crlf.c_str());
    std::abort();
  }
  return 0;
}
