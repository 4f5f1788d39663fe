// The process's working directory.
//
//   change_working_directory(path)  true when path is now the working dir.
//   current_working_directory()     the working directory, or "" if unknown.
#pragma once

#include <string>

bool change_working_directory(const char *path);
std::string current_working_directory();
