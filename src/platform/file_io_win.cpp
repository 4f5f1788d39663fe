#include "platform/file_io.h"

#include "platform/long_path_win.h"
#include "platform/system_error_win.h"

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>

int open_regular_file(const char *path) {
  if (!path || !*path)
    return -1;
  // Without backup semantics a folder does not open at all; devices and
  // pipes do, and are refused by their type on the opened handle itself.
  HANDLE h =
      CreateFileW(long_path(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = last_errno();
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    errno = EINVAL;
    return -1;
  }
  int fd =
      _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0)
    CloseHandle(h);
  return fd;
}

std::FILE *open_regular_stream(const char *path) {
  int fd = open_regular_file(path);
  if (fd < 0)
    return nullptr;
  std::FILE *f = _fdopen(fd, "rb");
  if (!f)
    _close(fd);
  return f;
}

void close_file(int fd) {
  if (fd >= 0)
    _close(fd);
}

namespace {

// The default argument is evaluated at each call, so call this right after the failing system
// call, before another can replace its error.
int failed(FileCopy &c, bool reading, int err = last_errno()) {
  c.read_failed = reading;
  c.error = err;
  return -1;
}

// A descriptor's handle, and an offset as ReadFile and WriteFile take it.
HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

OVERLAPPED at_offset(long long offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

bool read_at(int fd, char *buffer, DWORD n, long long offset, DWORD &got) {
  OVERLAPPED at = at_offset(offset);
  got = 0;
  return ReadFile(handle_of(fd), buffer, n, &got, &at) != 0;
}

bool write_at(int fd, const char *buffer, DWORD n, long long offset,
              DWORD &put) {
  OVERLAPPED at = at_offset(offset);
  put = 0;
  return WriteFile(handle_of(fd), buffer, n, &put, &at) != 0;
}

} // namespace

// No in-kernel copy between two open files here: plain reads and writes
// through the buffer, at explicit offsets.
int copy_some(FileCopy &c, char *buffer, std::size_t buffer_size,
              std::size_t max) {
  c.plain = true;
  if (c.size < 0) {
    long long size = _filelengthi64(c.from);
    if (size < 0)
      return failed(c, true);
    c.size = size;
  }
  if (c.offset >= c.size) {
    // A source that grew under the copy is being written to: what was
    // copied is neither its old content nor its new one.
    if (_filelengthi64(c.from) != c.size)
      return failed(c, true, EIO);
    if (int err = _chsize_s(c.to, c.size))
      return failed(c, false, err);
    return 0;
  }
  long long left = c.size - c.offset;
  std::size_t n =
      left < static_cast<long long>(max) ? static_cast<std::size_t>(left) : max;
  if (n > buffer_size)
    n = buffer_size;
  if (n > (1u << 30))
    n = 1u << 30;
  DWORD got = 0;
  if (!read_at(c.from, buffer, static_cast<DWORD>(n), c.offset, got) ||
      got == 0)
    return failed(c, true); // unreadable, or the source has become shorter
  DWORD done = 0;
  while (done < got) {
    DWORD put = 0;
    if (!write_at(c.to, buffer + done, got - done, c.offset + done, put))
      return failed(c, false);
    if (put == 0)
      return failed(c, false, ENOSPC);
    done += put;
  }
  c.offset += got;
  return 1;
}
