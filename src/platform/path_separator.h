// The separator between folder and file name in the paths the program builds
// and splits.
//
//   path_separator             '/' here, '\' on Windows.
//   last_separator(path)       index of the last separator, or npos.
//   base_name(path)            what follows the last separator (the whole
//                              path when it holds none).
//   folder_of(path)            what precedes it: "." when there is none, the
//                              root itself for a file in the root.
//   is_root_folder(path)       whether path is a root, which names nothing
//                              without its separator: "/", or on Windows a
//                              drive's "C:\".
//   file_name_start(path)      where the file name begins in a path given
//                              from outside: just past the last of the
//                              separators the system takes ('/' here; '\',
//                              '/' and a drive's ':' on Windows), or 0.
#pragma once

#include <string>

#ifdef _WIN32
constexpr char path_separator = '\\';
constexpr const char *path_separators_taken = "\\/:";
constexpr bool drive_letters = true;
#else
constexpr char path_separator = '/';
constexpr const char *path_separators_taken = "/";
constexpr bool drive_letters = false;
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

inline bool is_root_folder(const std::string &path) {
  if (path.size() == 1)
    return path[0] == path_separator;
  const char d = path.empty() ? '\0' : path[0];
  return drive_letters && path.size() == 3 &&
         ((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z')) && path[1] == ':' &&
         path[2] == path_separator;
}

inline std::string::size_type file_name_start(const std::string &path) {
  const std::string::size_type at = path.find_last_of(path_separators_taken);
  return at == std::string::npos ? 0 : at + 1;
}
