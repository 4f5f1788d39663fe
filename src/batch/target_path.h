// Where a file's result goes: the output folder text, one separator, the
// output name. The folder text is used as it is, so a folder that already
// ends in a separator gets a second one.
//
//   target_path(folder, name)  the joined path.
//   target_path_limit          the longest target path the job accepts.
#pragma once

#include "platform/path_separator.h"

#include <cstddef>
#include <string>

constexpr std::size_t target_path_limit = 4096;

inline std::string target_path(const char *folder, const std::string &name) {
  std::string path(folder ? folder : "");
  path += path_separator;
  path += name;
  return path;
}
