/*
 * Does the Windows side of reading a checked source file and of holding data in releasable page
 * buffers. A source is opened and examined as a system handle, then wrapped in a C runtime
 * descriptor, which the rest of the class stores; reads and size checks turn it back into the
 * handle. System errors become Failure(kBadSource) with the system's own text, and failed
 * allocations bad_alloc.
 */
#include "files.h"

#include "image.h"

#include "platform/long_path_win.h"
#include "platform/path_separator.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <new>

namespace pg {

namespace {

// The system allocates the text, which LocalFree must release after it is copied. Trailing line
// breaks, blanks and full stops are trimmed so that it fits at the end of a message; a code
// without a text comes out as "error 1234".
std::string reason(DWORD err) {
  char *text = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, 0, reinterpret_cast<char *>(&text), 0, nullptr);
  std::string out =
      n && text ? std::string(text, n) : "error " + std::to_string(err);
  if (text)
    LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' ||
                          out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  return out;
}

HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

} // namespace

size_t read_source_at(int fd, uint8_t *into, size_t n, uint64_t offset) {
  // The OVERLAPPED gives the position even on a synchronous handle, in two halves: 0x100000010
  // becomes OffsetHigh 1 and Offset 0x10.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  // ReadFile counts in 32 bits, and a plain cast would turn 4 GB into 0. A larger request is cut
  // to 1 GB, so callers must expect a short count.
  const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
  if (!ReadFile(handle_of(fd), into, want, &got, &at)) {
    const DWORD err = GetLastError();
    // A read at an offset at or past the end fails with this code; 0 reports it as pread does.
    if (err == ERROR_HANDLE_EOF)
      return 0;
    throw Failure(kBadSource, "cannot read: " + reason(err));
  }
  return got;
}

SourceFile::SourceFile(const std::string &path) : path_(path) {
  // Devices and pipes open too; only a file on a disk is read. A folder
  // does not open without backup semantics. The wide function with the
  // path's long form reaches past 260 characters whatever the system's
  // LongPathsEnabled says; a name the system cannot make absolute is
  // given as it is, for the system's own reason.
  std::wstring name = long_path(path);
  if (name.empty())
    name = wide(path);
  HANDLE h =
      CreateFileW(name.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw Failure(kBadSource, "cannot open: " + reason(GetLastError()));
  BY_HANDLE_FILE_INFORMATION info;
  const bool disk = GetFileType(h) == FILE_TYPE_DISK;
  const bool known = disk && GetFileInformationByHandle(h, &info);
  // Taken before CloseHandle can replace it; it has meaning just when the query on a disk file
  // failed.
  const DWORD err = GetLastError();
  const uint64_t size =
      known ? (static_cast<uint64_t>(info.nFileSizeHigh) << 32) |
                  info.nFileSizeLow
            : 0;
  if (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      size == 0 || size > kMaxSourceBytes) {
    CloseHandle(h);
    // For a pipe or device both disk and known are false, so it falls through to "not a regular
    // file"; a disk file whose query failed gets the system's reason.
    if (disk && !known)
      throw Failure(kBadSource, "cannot read: " + reason(err));
    if (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      throw Failure(kBadSource, "not a regular file");
    if (size == 0)
      throw Failure(kBadSource, "file is empty");
    throw Failure(kBadSource, "file is larger than " +
                                  std::to_string(kMaxSourceBytes >> 30) +
                                  " GB");
  }
  // On success the descriptor owns the handle and _close closes both, so CloseHandle is right only
  // when this call fails. _O_BINARY keeps the runtime from translating line ends.
  fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd_ < 0) {
    CloseHandle(h);
    throw Failure(kBadSource, "cannot read: too many open files");
  }
  size_ = static_cast<size_t>(size);
}

SourceFile::~SourceFile() {
  if (fd_ >= 0)
    _close(fd_);
}

void SourceFile::check_unchanged() const {
  LARGE_INTEGER now;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  if (!GetFileSizeEx(h, &now) || static_cast<uint64_t>(now.QuadPart) != size_)
    throw Failure(kBadSource, "file changed while it was being read");
}

PageBuffer::PageBuffer(size_t size) : size_(size) {
  // VirtualAlloc refuses a size of 0, so an empty buffer still takes a page.
  mapped_ = size > 0 ? size : 1;
  base_ =
      VirtualAlloc(nullptr, mapped_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!base_)
    throw std::bad_alloc();
  data_ = static_cast<uint8_t *>(base_);
}

// Large pages need a privilege on Windows that a tool does not have.
void prefer_large_pages(void *, size_t) {}

PageBuffer::~PageBuffer() {
  // MEM_RELEASE demands a size of 0 and frees the whole reservation.
  if (base_)
    VirtualFree(base_, 0, MEM_RELEASE);
}

void PageBuffer::release_below(size_t offset) {
  constexpr size_t kPage = 64 * 1024;
  // Whole 64 KB units below offset are given up: 200000 rounds down to 196608. released_ moves
  // forward only, so no range is reset twice.
  const size_t end = std::min(offset, size_) / kPage * kPage;
  if (end <= released_)
    return;
  // Stays committed: the contents may be dropped, touching is still fine.
  VirtualAlloc(data_ + released_, end - released_, MEM_RESET, PAGE_READWRITE);
  released_ = end;
}

// The caller closes the result. _dup reports through errno, hence strerror here and not reason,
// which takes system codes.
int SourceFile::duplicate() const {
  const int fd = _dup(fd_);
  if (fd < 0)
    throw Failure(kBadSource,
                  "cannot read: " + std::string(std::strerror(errno)));
  return fd;
}

void set_environment(const char *name, const char *value) {
  // An empty value removes the variable here, where setenv would keep it as empty.
  _putenv_s(name, value);
}

} // namespace pg
