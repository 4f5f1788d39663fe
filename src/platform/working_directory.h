// Where the running program lives, and the process's working directory.
//
//   module_file_name(buf, size)     full path of the running executable into
//                                   buf (at most size - 1 bytes and a zero);
//                                   returns its length, or 0 when it cannot
//                                   be had or does not fit.
//   change_working_directory(path)  true when path is now the working dir.
//   current_working_directory()     the working directory, or "" if unknown.
//   absolute_path(path)             path as seen from the working directory
//                                   now, made independent of it: an
//                                   absolute path as it is, a relative one
//                                   joined to the working directory. ""
//                                   when that cannot be known.
#pragma once

#include <cstddef>
#include <string>

std::size_t module_file_name(char *buf, std::size_t size);

bool change_working_directory(const char *path);
std::string current_working_directory();
std::string absolute_path(const std::string &path);
