#include "platform/file_status.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

int folder_problem(const char *folder) {
  struct stat st;
  if (!folder || !*folder)
    return ENOENT;
  if (stat(folder, &st) != 0)
    return errno;
  if (!S_ISDIR(st.st_mode))
    return ENOTDIR;
  if (access(folder, W_OK | X_OK) != 0)
    return errno;
  // Root may also use the blocks kept back for it.
  struct statvfs fs;
  if (statvfs(folder, &fs) == 0 &&
      (geteuid() == 0 ? fs.f_bfree : fs.f_bavail) == 0)
    return ENOSPC;
  return 0;
}
