#include "platform/user_folders.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::string default_output_folder() {
  const char *home = std::getenv("HOME");
  if (home && *home)
    return home;

  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw;
  struct passwd *found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return found->pw_dir;
  return "/";
}

std::string user_settings_folder() {
  // The XDG base directory rules: a relative or empty value is to be
  // ignored, and then the default applies.
  const char *config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config && config[0] == '/') {
    base = config;
  } else {
    base = default_output_folder();
    if (base.empty() || base.back() != '/')
      base += '/';
    base += ".config";
  }
  // A home folder named relative to somewhere would put the settings
  // wherever the program happens to run: no such place then.
  if (base[0] != '/')
    return std::string();
  if (base.back() != '/')
    base += '/';
  return base + "marbelquist";
}

bool make_folders(const std::string &path) {
  if (path.empty())
    return false;
  // Each missing folder on the way, only for this user, as the base
  // directory rules ask of the folders they make.
  for (std::string::size_type at = path.find('/', 1);;
       at = path.find('/', at + 1)) {
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return false;
    if (at == std::string::npos)
      break;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool folder_takes_files(const char *path) {
  struct stat st;
  return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
         faccessat(AT_FDCWD, path, W_OK | X_OK, AT_EACCESS) == 0;
}

bool file_may_be_written(const char *path) {
  struct stat st;
  return path && stat(path, &st) == 0 && S_ISREG(st.st_mode) &&
         faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0;
}
