// The process's working directory.
//
//   change_working_directory(path)  true when path is now the working dir.
//   current_working_directory()     the working directory, or "" if unknown.
//   absolute_path(path)             path as seen from the working directory
//                                   now, made independent of it: an
//                                   absolute path as it is, a relative one
//                                   joined to the working directory. ""
//                                   when that cannot be known.
#pragma once

#include <string>

bool change_working_directory(const char *path);
std::string current_working_directory();
std::string absolute_path(const std::string &path);
