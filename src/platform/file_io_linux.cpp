#include "platform/file_io.h"

#include "platform/system_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int open_regular_file(const char *path) {
  if (!path)
    return -1;
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  // Regular files never block; clearing the flag keeps reads plain.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0)
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::FILE *open_regular_stream(const char *path) {
  int fd = open_regular_file(path);
  if (fd < 0)
    return nullptr;
  std::FILE *f = fdopen(fd, "rb");
  if (!f)
    close(fd);
  return f;
}

void close_file(int fd) {
  if (fd >= 0)
    close(fd);
}

namespace {

int failed(FileCopy &c, bool reading, int err = errno) {
  c.read_failed = reading;
  c.error = err;
  return -1;
}

// Errors of the target's side: everything else counts as a failed read.
bool write_error(int err) {
  return is_disk_full(err) || err == EFBIG || err == EROFS;
}

// The in-kernel copy is not offered between these two files.
bool copy_refused(int err) {
  return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP ||
         err == EBADF || err == EPERM;
}

// The source's size has moved since the copy began: it is being written
// to, and what was copied is neither its old nor its new content.
bool size_moved(const FileCopy &c) {
  struct stat st;
  return fstat(c.from, &st) != 0 || st.st_size != c.size;
}

} // namespace

int copy_some(FileCopy &c, char *buffer, std::size_t buffer_size,
              std::size_t max) {
  if (c.size < 0) {
    struct stat st;
    if (fstat(c.from, &st) != 0)
      return failed(c, true);
    c.size = st.st_size;
  }
  if (c.offset >= c.size) {
    if (size_moved(c))
      return failed(c, true, EIO);
    // Sets the size where the source ends in a hole that was skipped.
    if (ftruncate(c.to, c.size) != 0)
      return failed(c, false);
    return 0;
  }

  // Holes are skipped: a sparse file stays sparse and its empty gigabytes
  // cost nothing. Where the system cannot tell, all is data.
  off_t data = lseek(c.from, c.offset, SEEK_DATA);
  if (data < 0 && errno == ENXIO) {
    // No data from here on: a hole to the end, or an end that has come
    // nearer since the copy began. Only the first may be finished as a
    // hole; the second is a short read.
    if (size_moved(c))
      return failed(c, true, EIO);
    data = c.size;
  } else if (data < 0)
    data = c.offset;
  if (data >= c.size) {
    c.offset = c.size;
    return 1;
  }
  c.offset = data;
  off_t end = lseek(c.from, data, SEEK_HOLE);
  if (end < 0 || end > c.size)
    end = c.size;
  std::size_t n = static_cast<std::size_t>(end - data);
  if (n > max)
    n = max;

  if (!c.plain) {
    off_t in = c.offset, out = c.offset;
    ssize_t r = copy_file_range(c.from, &in, c.to, &out, n, 0);
    if (r > 0) {
      c.offset += r;
      return 1;
    }
    if (r == 0)
      return failed(c, true); // the source has become shorter
    if (!copy_refused(errno))
      return failed(c, !write_error(errno));
    c.plain = true;
  }

  if (n > buffer_size)
    n = buffer_size;
  ssize_t got;
  do
    got = pread(c.from, buffer, n, c.offset);
  while (got < 0 && errno == EINTR);
  if (got <= 0)
    return failed(c, true);
  std::size_t done = 0;
  while (done < static_cast<std::size_t>(got)) {
    ssize_t put =
        pwrite(c.to, buffer + done, static_cast<std::size_t>(got) - done,
               c.offset + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0)
      return failed(c, false, put < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(put);
  }
  c.offset += got;
  return 1;
}
