#include "platform/working_directory.h"

#include "platform/long_path_win.h"

#include <windows.h>

#include <cstring>
#include <vector>

// The working directory itself stays within the system's 260 characters
// (it takes no "\\?\" prefix); the names are UTF-8 as everywhere else.
bool change_working_directory(const char *path) {
  return path && *path && SetCurrentDirectoryW(wide(path).c_str()) != 0;
}

std::string current_working_directory() {
  DWORD need = GetCurrentDirectoryW(0, nullptr);
  if (need == 0)
    return std::string();
  std::vector<wchar_t> buf(need + 1);
  DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
  if (n == 0 || n >= buf.size())
    return std::string();
  return utf8(std::wstring(buf.data(), n));
}

// The system's own resolution: it knows the drive-relative ("C:a.jpg") and
// root-relative ("\a.jpg") forms as well as the plain relative one, and
// touches no file. The wide one has no length limit.
std::string absolute_path(const std::string &path) {
  return utf8(full_path_name(wide(path)));
}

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
