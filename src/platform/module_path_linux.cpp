#include "platform/module_path.h"

#include <unistd.h>

std::size_t module_file_name(char *buf, std::size_t size) {
  if (!buf || size < 2)
    return 0;
  buf[0] = '\0';
  // readlink neither terminates nor reports truncation: a result that fills
  // the whole room may have been cut, so it is refused like a failure.
  ssize_t n = readlink("/proc/self/exe", buf, size - 1);
  if (n <= 0 || static_cast<std::size_t>(n) >= size - 1) {
    buf[0] = '\0';
    return 0;
  }
  buf[n] = '\0';
  return static_cast<std::size_t>(n);
}
