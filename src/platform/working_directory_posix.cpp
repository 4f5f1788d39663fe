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

std::string absolute_path(const std::string &path) {
  if (!path.empty() && path[0] == '/')
    return path;
  std::string folder = current_working_directory();
  if (folder.empty())
    return std::string();
  // "./name" is how a name that starts with '-' gets past the switches; the
  // "./" says nothing once the folder is in front.
  std::string::size_type skip = 0;
  while (path.compare(skip, 2, "./") == 0)
    skip += 2;
  if (folder.back() != '/')
    folder += '/';
  return folder + path.substr(skip);
}
