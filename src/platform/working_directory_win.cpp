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
