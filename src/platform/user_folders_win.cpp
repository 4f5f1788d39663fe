#include "platform/user_folders.h"

#include "platform/long_path_win.h"

#include <windows.h>

#include <shlobj.h>

#include <cstdlib>
#include <string>

namespace {

bool is_folder(const std::string &path) {
  DWORD attributes = GetFileAttributesW(long_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

std::string default_output_folder() {
  const char *home = std::getenv("USERPROFILE");
  if (home && *home)
    return home;
  const char *drive = std::getenv("HOMEDRIVE");
  const char *path = std::getenv("HOMEPATH");
  if (drive && *drive && path && *path)
    return std::string(drive) + path;
  return "C:\\";
}

std::string user_settings_folder() {
  // The roaming application data folder, which follows the user from one
  // machine to the next in a domain; as the system names it, not as an
  // environment variable may have been changed to say.
  wchar_t path[MAX_PATH];
  std::string base;
  if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT,
                       path) == S_OK)
    base = utf8(path);
  if (base.empty())
    return std::string();
  if (base.back() != '\\')
    base += '\\';
  return base + "Marbelquist";
}

bool make_folders(const std::string &path) {
  if (path.empty())
    return false;
  // Each missing folder on the way; a drive ("C:") or a share's server
  // part fails to be made and is passed over.
  for (std::string::size_type at = path.find_first_of("\\/", 1);;
       at = path.find_first_of("\\/", at + 1)) {
    const std::string part = path.substr(0, at);
    if (!is_folder(part))
      CreateDirectoryW(long_path(part).c_str(), nullptr);
    if (at == std::string::npos)
      break;
  }
  return is_folder(path);
}

bool folder_takes_files(const char *path) {
  if (!path || !is_folder(path))
    return false;
  // Access rights and UAC say more than a folder's read-only mark: a file
  // is made, and the system removes it as it is closed (also if this
  // process dies first).
  std::string probe = std::string(path) + "\\.marbelquist-probe-" +
                      std::to_string(GetCurrentProcessId());
  HANDLE file = CreateFileW(long_path(probe).c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_NEW,
                            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY |
                                FILE_FLAG_DELETE_ON_CLOSE,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  CloseHandle(file);
  return true;
}

bool file_may_be_written(const char *path) {
  if (!path)
    return false;
  DWORD attributes = GetFileAttributesW(long_path(path).c_str());
  // A file the user marked read-only is not to be written, whoever could.
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
    return false;
  // Opened for writing and closed again: the file stays as it was.
  HANDLE file = CreateFileW(long_path(path).c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  bool regular = GetFileType(file) == FILE_TYPE_DISK;
  CloseHandle(file);
  return regular;
}
