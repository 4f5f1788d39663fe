/*
 * Tests the errno value passed in; the global errno is never read.
 */
#include "platform/system_error.h"

#include <cerrno>

bool is_disk_full(int err) {
  if (err == ENOSPC)
    return true;
#ifdef EDQUOT
  return err == EDQUOT;
#else
  return false;
#endif
}
