/*
 * Turns the program's UTF-8 names into the absolute, prefixed UTF-16 form that the wide calls
 * take, and back again. long_path chains the steps: wide converts, full_path_name resolves against
 * the process's working directory, and the start of the result decides which prefix goes on. A
 * failure in any step comes out as an empty string, with no other error report.
 */
#include "platform/long_path_win.h"

#include <windows.h>

#include <vector>

std::wstring wide(const std::string &text) {
  if (text.empty())
    return std::wstring();
  // This first call only measures. As the length is passed in, n counts no terminating zero:
  // "é.txt" is 6 bytes and gives 5.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0)
    return std::wstring();
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      &out[0], n);
  return out;
}

std::string utf8(const std::wstring &text) {
  if (text.empty())
    return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0)
    return std::string();
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      &out[0], n, nullptr, nullptr);
  return out;
}

std::string utf8(const wchar_t *text) {
  return text ? utf8(std::wstring(text)) : std::string();
}

std::wstring full_path_name(const std::wstring &name) {
  if (name.empty())
    return std::wstring();
  // The measuring call counts the terminating zero, the filling call does not: for "C:\a" need is
  // 5 and n is 4.
  DWORD need = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (need == 0)
    return std::wstring();
  std::vector<wchar_t> buf(need + 1);
  DWORD n = GetFullPathNameW(name.c_str(), static_cast<DWORD>(buf.size()),
                             buf.data(), nullptr);
  // Another thread may change the working directory between the two calls; n is then the room
  // needed, not a length.
  if (n == 0 || n >= buf.size())
    return std::wstring();
  return std::wstring(buf.data(), n);
}

std::wstring long_path(const std::string &path) {
  if (path.empty())
    return std::wstring();
  const std::wstring name = wide(path);
  if (name.empty())
    return std::wstring();
  // Already in the system's own form: a prefixed path is taken literally,
  // and a device's name must stay as it is.
  if (name.compare(0, 4, L"\\\\?\\") == 0 ||
      name.compare(0, 4, L"\\\\.\\") == 0)
    return name;
  // Resolved before prefixing, because the system no longer interprets "/", "." or ".." behind the
  // prefix.
  const std::wstring full = full_path_name(name);
  if (full.empty())
    return std::wstring();
  // Reserved names (NUL, CON ...) resolve to a device: they are left as
  // they were given, for the system to find the device as it always does.
  if (full.compare(0, 4, L"\\\\.\\") == 0)
    return name;
  if (full.compare(0, 4, L"\\\\?\\") == 0)
    return full;
  // Tested after the four-character prefixes, which also begin with two backslashes.
  if (full.compare(0, 2, L"\\\\") == 0)
    return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring long_path(const char *path) {
  return path ? long_path(std::string(path)) : std::wstring();
}

std::string short_form(const std::string &path) {
  // The longer prefix goes first: the shorter test matches it too and would leave
  // "UNC\server\share".
  if (path.compare(0, 8, "\\\\?\\UNC\\") == 0)
    return "\\\\" + path.substr(8);
  if (path.compare(0, 4, "\\\\?\\") == 0)
    return path.substr(4);
  return path;
}
