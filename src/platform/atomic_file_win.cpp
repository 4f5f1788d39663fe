#include "platform/atomic_file.h"

#include "platform/long_path_win.h"
#include "platform/path_separator.h"
#include "platform/system_error_win.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <vector>

// Windows has no nameless files: the new file gets a hidden name in the
// target's folder and is marked for deletion while it is written, so a
// process killed mid-write (the program stops the resizer that way) leaves
// nothing. The mark is lifted just before the file takes the target's name
// with MoveFileExW, which replaces an existing target in one step. Every
// path goes to the system in its long form (long_path_win.h).

namespace {

void (*before_rename)() = nullptr;

// Our own process id in the name: a writer that finds the file after a
// kill can tell that nobody will finish it (see remove_stale_files).
std::string hidden_name(const std::string &folder, unsigned long n) {
  char name[80];
  std::snprintf(name, sizeof name, "%c%s%lu-%08lx%s", path_separator,
                hidden_file_prefix,
                static_cast<unsigned long>(GetCurrentProcessId()),
                n & 0xffffffffu, hidden_file_suffix);
  std::string base = folder;
  if (!base.empty() && base.back() == path_separator)
    base.pop_back();
  return base + name;
}

// A process of that id runs, or may: one we may not look at counts as
// running. Only an id that names nobody, or a process that has ended,
// frees the file.
bool writer_alive(long pid) {
  if (static_cast<DWORD>(pid) == GetCurrentProcessId())
    return true;
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h)
    return GetLastError() != ERROR_INVALID_PARAMETER;
  const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

unsigned long name_seed() {
  static std::atomic<unsigned long> counter{0};
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return GetCurrentProcessId() * 2654435761u ^
         static_cast<unsigned long>(now.QuadPart) ^ (counter++ << 20);
}

bool mark_for_deletion(HANDLE h, bool on) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = on ? TRUE : FALSE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &info,
                                    sizeof info) != 0;
}

// Where a symbolic link (or junction) at path leads, or "" when it leads
// nowhere. Other paths come back as they are.
bool resolve_links(const std::string &path, std::string &resolved) {
  resolved = path;
  DWORD attrs = GetFileAttributesW(long_path(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES ||
      !(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
    return true;
  HANDLE h =
      CreateFileW(long_path(path).c_str(), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    // A dangling link is itself replaced by the file.
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
  }
  std::vector<wchar_t> buf(MAX_PATH + 16);
  DWORD n = GetFinalPathNameByHandleW(h, buf.data(),
                                      static_cast<DWORD>(buf.size()), 0);
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                  0);
  }
  CloseHandle(h);
  if (n == 0 || n >= buf.size())
    return false;
  resolved = short_form(utf8(std::wstring(buf.data(), n)));
  return true;
}

bool write_all(int fd, const void *data, std::size_t size) {
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    unsigned chunk =
        size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    int n = _write(fd, p, chunk);
    if (n < 0) {
      // Not every C runtime knows both of the system's disk-full codes.
      const DWORD code = GetLastError();
      if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL)
        errno = ENOSPC;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

} // namespace

void AtomicFile::force_named_fallback(bool) {
  // Every file here is a named one.
}

void AtomicFile::before_rename_hook(void (*hook)()) { before_rename = hook; }

bool AtomicFile::fail(int err) {
  error_ = err ? err : EIO;
  return false;
}

bool AtomicFile::create(const char *target, bool must_be_new) {
  discard();
  error_ = 0;
  replacing_ = false;
  must_be_new_ = must_be_new;
  if (!target || !*target)
    return fail(ENOENT);
  if (must_be_new) {
    // Anything at the name takes it, a link that leads nowhere too: the
    // new file never replaces, never follows.
    target_ = target;
    if (GetFileAttributesW(long_path(target).c_str()) !=
        INVALID_FILE_ATTRIBUTES)
      return fail(EEXIST);
    DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND)
      return fail(errno_from_win32(err));
  } else if (!resolve_links(target, target_)) {
    return fail(last_errno());
  }

  DWORD attrs = must_be_new ? INVALID_FILE_ATTRIBUTES
                            : GetFileAttributesW(long_path(target_).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    // Never over a folder or a device: the rename would put the file in
    // its place rather than write to it.
    if (attrs & FILE_ATTRIBUTE_DIRECTORY)
      return fail(EISDIR);
    // Read-only is a promise about the file, whoever asks; MoveFileExW
    // would refuse to replace it anyway.
    if (attrs & FILE_ATTRIBUTE_READONLY)
      return fail(EACCES);
    // Opened for writing, not merely looked at: the read-only attribute,
    // access lists and a locked file all count, as for a plain write.
    HANDLE probe =
        CreateFileW(long_path(target_).c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
      return fail(last_errno());
    bool disk_file = GetFileType(probe) == FILE_TYPE_DISK;
    CloseHandle(probe);
    if (!disk_file)
      return fail(EINVAL);
    replacing_ = true;
    mode_ = attrs;
  } else if (!must_be_new) {
    DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND)
      return fail(errno_from_win32(err));
  }

  const std::string folder = folder_of(target_);
  unsigned long seed = name_seed();
  HANDLE h = INVALID_HANDLE_VALUE;
  std::string named;
  for (int attempt = 0; attempt < 100; ++attempt) {
    named = hidden_name(folder, seed + attempt * 7919u);
    h = CreateFileW(long_path(named).c_str(), GENERIC_WRITE | DELETE, 0,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h != INVALID_HANDLE_VALUE)
      break;
    DWORD err = GetLastError();
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS)
      return fail(errno_from_win32(err));
  }
  if (h == INVALID_HANDLE_VALUE)
    return fail(EEXIST);
  mark_for_deletion(h, true);
  fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd_ < 0) {
    mark_for_deletion(h, true);
    CloseHandle(h);
    DeleteFileW(long_path(named).c_str());
    return fail(EMFILE);
  }
  named_ = named;
  return true;
}

bool AtomicFile::write(const void *data, std::size_t size) {
  if (fd_ < 0)
    return fail(EBADF);
  return write_all(fd_, data, size) || fail(errno);
}

bool AtomicFile::commit() {
  if (fd_ < 0)
    return fail(EBADF);
  auto give_up = [this](int err) {
    discard();
    return fail(err);
  };
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  // An old file is replaced only by one that is on the disk, not just in
  // the cache.
  if (replacing_ && !FlushFileBuffers(h))
    return give_up(last_errno());

  // Checked again just before the switch: what is at the target may have
  // changed since create().
  // A new file meets anything there as a taken name, at the move.
  DWORD attrs = GetFileAttributesW(long_path(target_).c_str());
  if (!must_be_new_ && attrs != INVALID_FILE_ATTRIBUTES &&
      (attrs & FILE_ATTRIBUTE_DIRECTORY))
    return give_up(EISDIR);

  // The replaced file's attributes (hidden, archive ...), a new file's
  // plain ones; never the temporary file's hidden one.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes =
      replacing_
          ? (mode_ & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY |
                       FILE_ATTRIBUTE_REPARSE_POINT))
          : FILE_ATTRIBUTE_NORMAL;
  if (basic.FileAttributes == 0)
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);

  if (!mark_for_deletion(h, false)) {
    // Only where the mark could not be set in the first place is this
    // harmless; a file still marked would vanish on close.
    FILE_STANDARD_INFO standard{};
    if (GetFileInformationByHandleEx(h, FileStandardInfo, &standard,
                                     sizeof standard) &&
        standard.DeletePending)
      return give_up(last_errno());
  }
  if (_close(fd_) != 0) {
    int err = errno;
    fd_ = -1;
    DeleteFileW(long_path(named_).c_str());
    named_.clear();
    return fail(err);
  }
  fd_ = -1;
  if (before_rename)
    before_rename();
  // Without MOVEFILE_REPLACE_EXISTING the move fails on a taken name.
  const DWORD how = must_be_new_
                        ? MOVEFILE_WRITE_THROUGH
                        : MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (!MoveFileExW(long_path(named_).c_str(), long_path(target_).c_str(),
                   how)) {
    int err = last_errno();
    DeleteFileW(long_path(named_).c_str());
    named_.clear();
    return fail(err);
  }
  named_.clear();
  return true;
}

void AtomicFile::discard() {
  if (fd_ >= 0) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
    if (h != INVALID_HANDLE_VALUE)
      mark_for_deletion(h, true);
    _close(fd_);
    fd_ = -1;
  }
  if (!named_.empty()) {
    DeleteFileW(long_path(named_).c_str());
    named_.clear();
  }
}

int remove_stale_files(const char *folder) {
  if (!folder || !*folder)
    return 0;
  std::string base = folder;
  if (base.back() != path_separator)
    base.push_back(path_separator);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(
      long_path(base + hidden_file_prefix + "*" + hidden_file_suffix).c_str(),
      &found);
  if (search == INVALID_HANDLE_VALUE)
    return 0;
  int removed = 0;
  do {
    const std::string name = utf8(found.cFileName);
    const long pid = hidden_file_writer(name.c_str());
    // A link or a folder of that name was not made by a writer of ours.
    if (pid <= 0 ||
        (found.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        writer_alive(pid))
      continue;
    // Another user's file is refused by its access list; a file still open
    // in a writer is refused too (opened without sharing).
    if (DeleteFileW(long_path(base + name).c_str()))
      ++removed;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return removed;
}

bool rewrite_in_place(const char *path, const void *data, std::size_t size) {
  HANDLE h =
      CreateFileW(long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  bool ok = GetFileType(h) == FILE_TYPE_DISK;
  const char *p = static_cast<const char *>(data);
  std::size_t left = size;
  while (ok && left > 0) {
    DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD put = 0;
    ok = WriteFile(h, p, chunk, &put, nullptr) && put > 0;
    p += put;
    left -= put;
  }
  ok = ok && SetEndOfFile(h) && FlushFileBuffers(h);
  return CloseHandle(h) && ok;
}
