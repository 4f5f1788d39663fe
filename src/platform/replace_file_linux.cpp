#include "platform/replace_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool write_all(int fd, const char *data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A fresh file beside target, created exclusively so that two copies of the
// program ending at once never write into the same temporary file.
int create_temporary(const std::string &target, std::string &name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = target + "." + std::to_string(getpid()) + "." +
           std::to_string(attempt) + ".tmp";
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST)
      return fd;
  }
  return -1;
}

} // namespace

bool replace_file(const char *path, const char *data, std::size_t size) {
  if (!path || !*path || (!data && size > 0))
    return false;

  // Writing in place would have followed a symbolic link and kept the
  // file's permissions; the replacement does the same. A file the user made
  // read-only stays as it is, just as opening it for writing would fail.
  std::string target = path;
  struct stat old;
  bool exists = stat(path, &old) == 0;
  if (exists) {
    // Opened, not merely checked with access(): that asks about the real
    // user, while opening goes by the effective one, as the write would.
    // Non-blocking, so that a FIFO of that name cannot hang the exit.
    int probe = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0)
      return false;
    close(probe);
    char resolved[PATH_MAX];
    if (realpath(path, resolved))
      target = resolved;
  }

  std::string temp;
  int fd = create_temporary(target, temp);
  if (fd < 0)
    return false;

  bool ok = write_all(fd, data, size);
  if (ok && exists)
    ok = fchmod(fd, old.st_mode & 07777) == 0;
  // Without the flush a crash soon after the rename could leave an empty
  // file on some file systems: the rename may reach the disk before the data.
  if (ok)
    ok = fsync(fd) == 0;
  if (close(fd) != 0)
    ok = false;
  if (ok)
    ok = std::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok)
    unlink(temp.c_str());
  return ok;
}
