// The user's folders: the one a first run offers for output, and where the
// program's settings can be kept.
//
//   default_output_folder()   the user's home folder; never empty.
//   user_settings_folder()    the user's own folder for this program's
//                             settings: %APPDATA%\Marbelquist on Windows;
//                             $XDG_CONFIG_HOME/marbelquist, by default
//                             ~/.config/marbelquist, on Linux. "" when the
//                             system names no such place.
//   make_folders(path)        path and its missing parents made, private to
//                             the user where the system has such a thing;
//                             true when path is a folder now.
//   folder_takes_files(path)  true when this process may make new files in
//                             the folder path.
//   file_may_be_written(path) true when path is a regular file (a link to
//                             one counts) that this process may write.
//   settings_line_end         how the settings' text lines end: CR LF, as
//                             text files do, on Windows, LF elsewhere.
#pragma once

#include <string>

#ifdef _WIN32
constexpr const char *settings_line_end = "\r\n";
#else
constexpr const char *settings_line_end = "\n";
#endif

std::string default_output_folder();
std::string user_settings_folder();
bool make_folders(const std::string &path);
bool folder_takes_files(const char *path);
bool file_may_be_written(const char *path);
