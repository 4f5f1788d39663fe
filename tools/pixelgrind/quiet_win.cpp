/*
 * Sends descriptor 2 to NUL until destruction; saved_ stays -1 if redirection failed.
 */
#include "quiet.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace pg {

QuietLibraries::QuietLibraries() {
  std::fflush(stderr);
  const int null = _open("NUL", _O_WRONLY | _O_NOINHERIT);
  if (null < 0)
    return;
  saved_ = _dup(2);
  // Unlike POSIX dup2, _dup2 returns 0 on success, not the descriptor.
  if (saved_ >= 0 && _dup2(null, 2) != 0) {
    _close(saved_);
    saved_ = -1;
  }
  _close(null);
}

QuietLibraries::~QuietLibraries() {
  if (saved_ < 0)
    return;
  std::fflush(stderr);
  _dup2(saved_, 2);
  _close(saved_);
}

} // namespace pg
