#include "platform/module_path.h"

#include "platform/long_path_win.h"

#include <windows.h>

#include <cstring>
#include <vector>

std::size_t module_file_name(char *buf, std::size_t size) {
  if (!buf || size < 2)
    return 0;
  buf[0] = '\0';
  // The wide name has no 260-character limit: room is added until it fits
  // (a result that fills the whole room has been cut).
  std::vector<wchar_t> name(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, name.data(),
                                 static_cast<DWORD>(name.size()));
    if (n == 0)
      return 0;
    if (n < name.size() - 1) {
      name.resize(n);
      break;
    }
    if (name.size() >= 32768)
      return 0;
    name.resize(name.size() * 2);
  }
  const std::string path = utf8(std::wstring(name.begin(), name.end()));
  if (path.empty() || path.size() >= size)
    return 0;
  std::memcpy(buf, path.c_str(), path.size() + 1);
  return path.size();
}
