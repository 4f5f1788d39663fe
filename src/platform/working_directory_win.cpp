#include "platform/working_directory.h"

#include <windows.h>

#include <vector>

bool change_working_directory(const char *path) {
  return path && *path && SetCurrentDirectoryA(path) != 0;
}

std::string current_working_directory() {
  DWORD need = GetCurrentDirectoryA(0, nullptr);
  if (need == 0)
    return std::string();
  std::vector<char> buf(need + 1);
  DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(buf.size()), buf.data());
  if (n == 0 || n >= buf.size())
    return std::string();
  return std::string(buf.data(), n);
}

// The system's own resolution: it knows the drive-relative ("C:a.jpg") and
// root-relative ("\a.jpg") forms as well as the plain relative one, and
// touches no file.
std::string absolute_path(const std::string &path) {
  if (path.empty())
    return std::string();
  DWORD need = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (need == 0)
    return std::string();
  std::vector<char> buf(need + 1);
  DWORD n = GetFullPathNameA(path.c_str(), static_cast<DWORD>(buf.size()),
                             buf.data(), nullptr);
  if (n == 0 || n >= buf.size())
    return std::string();
  return std::string(buf.data(), n);
}
