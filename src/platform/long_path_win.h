// Paths for the system's wide functions, which alone reach past 260
// characters whatever the system's LongPathsEnabled says. Used by the
// *_win.cpp services only: every file operation there goes through these.
//
//   wide(text)         UTF-8 (the program's names) as UTF-16.
//   utf8(text)         UTF-16 as UTF-8; "" for nullptr.
//   full_path_name(name)  the system's own resolution of name from the
//                      working directory (drive-relative "C:a", root-relative
//                      "\a", "." and ".."), without a length limit and
//                      touching no file; L"" when it fails.
//   long_path(path)    path made absolute from the working directory and
//                      normalised as the system does ("/" to "\", "." and
//                      ".." resolved), with the "\\?\" prefix that takes
//                      it past the 260-character limit; a share's
//                      "\\server\share\..." becomes "\\?\UNC\server\...".
//                      Paths that already have a "\\?\" or "\\.\" prefix
//                      are kept as they are. L"" for an empty path or one
//                      the system cannot resolve.
//   short_form(path)   the reverse for a path the system gave back with the
//                      prefix (GetFinalPathNameByHandleW): the plain form
//                      that the program's names use.
#pragma once

#include <string>

std::wstring wide(const std::string &text);
std::string utf8(const wchar_t *text);
std::string utf8(const std::wstring &text);
std::wstring full_path_name(const std::wstring &name);
std::wstring long_path(const char *path);
std::wstring long_path(const std::string &path);
std::string short_form(const std::string &path);
