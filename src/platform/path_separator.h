// The separator between folder and file name in the paths the program builds
// and splits.
//
//   path_separator             '/' here, '\' on Windows.
//   last_separator(path)       index of the last separator, or npos.
//   base_name(path)            what follows the last separator (the whole
//                              path when it holds none).
//   folder_of(path)            what precedes it: "." when there is none, the
//                              root itself for a file in the root.
#pragma once

#include <string>

#ifdef _WIN32
constexpr char path_separator = '\\';
#else
constexpr char path_separator = '/';
#endif

inline std::string::size_type last_separator(const std::string &path) {
  return path.rfind(path_separator);
}

inline const char *base_name(const char *path) {
  const char *name = path;
  for (const char *p = path; *p; ++p)
    if (*p == path_separator)
      name = p + 1;
  return name;
}

inline std::string folder_of(const std::string &path) {
  std::string::size_type at = last_separator(path);
  if (at == std::string::npos)
    return ".";
  return path.substr(0, at == 0 ? 1 : at);
}
