/*
 * Takes the first non-empty home folder from HOME, then from the user database, and falls back to
 * the root.
 */
#include "platform/home_folder.h"

#include <cstdlib>
#include <pwd.h>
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
  // getpwuid_r also returns 0 when no entry matches; only found tells that apart.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return found->pw_dir;
  return "/";
}
