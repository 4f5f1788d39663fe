/*
 * Answers from stat and open, which follow symbolic links, so a link whose target is gone counts
 * as nothing there.
 */
#include "platform/file_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool path_exists(const char *path) {
  struct stat st;
  return path && stat(path, &st) == 0;
}

bool is_readable_file(const char *path) {
  if (!path)
    return false;
  // O_NONBLOCK: opening a pipe without a writer must not hang the program.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st;
  // fstat asks about the open descriptor, so the type belongs to the very file that was opened.
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return regular;
}

bool same_file(const char *a, const char *b) {
  struct stat sa, sb;
  if (!a || !b || stat(a, &sa) != 0 || stat(b, &sb) != 0)
    return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
