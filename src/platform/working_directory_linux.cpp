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

std::size_t module_file_name(char *buf, std::size_t size) {
  if (!buf || size < 2)
    return 0;
  buf[0] = '\0';
  // readlink neither terminates nor reports truncation: a result that fills
  // the whole room may have been cut, so it is refused like a failure.
  ssize_t n = readlink("/proc/self/exe", buf, size - 1);
  if (n <= 0 || static_cast<std::size_t>(n) >= size - 1) {
    buf[0] = '\0';
    return 0;
  }
  buf[n] = '\0';
  return static_cast<std::size_t>(n);
}
