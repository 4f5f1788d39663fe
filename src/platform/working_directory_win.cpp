#include "platform/working_directory.h"

#include "platform/long_path_win.h"

#include <windows.h>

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
  if (path.empty())
    return std::string();
  const std::wstring name = wide(path);
  DWORD need = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (need == 0)
    return std::string();
  std::vector<wchar_t> buf(need + 1);
  DWORD n = GetFullPathNameW(name.c_str(), static_cast<DWORD>(buf.size()),
                             buf.data(), nullptr);
  if (n == 0 || n >= buf.size())
    return std::string();
  return utf8(std::wstring(buf.data(), n));
}
