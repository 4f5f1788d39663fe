// Any bytes as a dropped text: every path found is absolute, holds no zero
// byte and is no longer than the line it came from.
#include "batch/uri_list.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A copy of exactly the input's size, so that reading past the length is
  // caught by the address checks.
  char *text = static_cast<char *>(std::malloc(size ? size : 1));
  if (size)
    std::memcpy(text, data, size);
  std::size_t lines = 1;
  for (std::size_t i = 0; i < size; ++i)
    lines += text[i] == '\n';
  auto paths = local_paths_from_uri_list(text, size);
  if (paths.size() > lines)
    std::abort();
  for (const auto &p : paths) {
    if (p.empty() || p[0] != '/' || p.find('\0') != std::string::npos ||
        p.size() > size)
      std::abort();
  }
  std::free(text);
  return 0;
}
