#include "platform/file_status.h"

#include "platform/long_path_win.h"
#include "platform/path_separator.h"
#include "platform/system_error_win.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// Opens what is at path for asking about it, following links; a folder
// opens too.
HANDLE open_for_query(const char *path, DWORD access, DWORD flags) {
  return CreateFileW(long_path(path).c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, flags, nullptr);
}

} // namespace

bool path_exists(const char *path) {
  if (!path || !*path)
    return false;
  return GetFileAttributesW(long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_readable_file(const char *path) {
  if (!path || !*path)
    return false;
  // Without backup semantics a folder does not open; a device or a pipe
  // does, and is told apart by its type.
  HANDLE h = open_for_query(path, GENERIC_READ, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool regular = GetFileType(h) == FILE_TYPE_DISK &&
                 GetFileInformationByHandle(h, &info) &&
                 !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(h);
  return regular;
}

bool same_file(const char *a, const char *b) {
  if (!a || !b || !*a || !*b)
    return false;
  // No inode number here: the volume and the file index say which
  // file a path leads to, however it is spelt (case, 8.3 names, links).
  BY_HANDLE_FILE_INFORMATION ia, ib;
  HANDLE ha = open_for_query(a, 0, FILE_FLAG_BACKUP_SEMANTICS);
  if (ha == INVALID_HANDLE_VALUE)
    return false;
  bool known = GetFileInformationByHandle(ha, &ia);
  CloseHandle(ha);
  HANDLE hb = open_for_query(b, 0, FILE_FLAG_BACKUP_SEMANTICS);
  if (!known || hb == INVALID_HANDLE_VALUE) {
    if (hb != INVALID_HANDLE_VALUE)
      CloseHandle(hb);
    return false;
  }
  known = GetFileInformationByHandle(hb, &ib);
  CloseHandle(hb);
  return known && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

int folder_problem(const char *folder) {
  if (!folder || !*folder)
    return ENOENT;
  DWORD attrs = GetFileAttributesW(long_path(folder).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES)
    return last_errno();
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY))
    return ENOTDIR;
  // Access lists decide who may write, which no mode bit shows: a file
  // made and removed at once is the honest test.
  std::string probe = folder;
  if (probe.back() != path_separator)
    probe += path_separator;
  char name[48];
  std::snprintf(name, sizeof name, ".marbelquist-probe-%08lx",
                GetCurrentProcessId() ^ GetTickCount());
  probe += name;
  HANDLE h = CreateFileW(
      long_path(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS)
      return errno_from_win32(err);
  } else {
    CloseHandle(h);
  }
  ULARGE_INTEGER free_bytes;
  if (GetDiskFreeSpaceExW(long_path(folder).c_str(), &free_bytes, nullptr,
                          nullptr) &&
      free_bytes.QuadPart == 0)
    return ENOSPC;
  return 0;
}
