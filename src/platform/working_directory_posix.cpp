#include "platform/working_directory.h"

#include <climits>
#include <unistd.h>
#include <vector>

bool change_working_directory(const char *path) {
  return path && chdir(path) == 0;
}

std::string current_working_directory() {
  std::vector<char> buf(PATH_MAX + 1);
  if (!getcwd(buf.data(), buf.size()))
    return std::string();
  return std::string(buf.data());
}
