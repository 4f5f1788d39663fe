/*
 * Reads the home folder from environment variables, trying USERPROFILE before HOMEDRIVE joined to
 * HOMEPATH.
 */
#include "platform/home_folder.h"

#include <cstdlib>

std::string default_output_folder() {
  const char *home = std::getenv("USERPROFILE");
  if (home && *home)
    return home;
  const char *drive = std::getenv("HOMEDRIVE");
  const char *path = std::getenv("HOMEPATH");
  // Both are needed, as HOMEPATH carries no drive.
  if (drive && *drive && path && *path)
    return std::string(drive) + path;
  return "C:\\";
}
