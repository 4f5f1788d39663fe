/*
 * Sends descriptor 2 to /dev/null for the object's lifetime, then restores it from the duplicate
 * in saved_.
 */
#include "quiet.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace pg {

QuietLibraries::QuietLibraries() {
  std::fflush(stderr);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0)
    return;
  saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  if (saved_ >= 0 && dup2(null, STDERR_FILENO) < 0) {
    close(saved_);
    saved_ = -1;
  }
  close(null);
}

QuietLibraries::~QuietLibraries() {
  if (saved_ < 0)
    return;
  // Text still buffered must drain before descriptor 2 switches back.
  std::fflush(stderr);
  dup2(saved_, STDERR_FILENO);
  close(saved_);
}

} // namespace pg
