// Drops files on a window of another program as the shell does, with
// WM_DROPFILES and a wide (UTF-16) DROPFILES block, as Explorer sends it:
//   drop_files TITLE PATH...
// drop_files --close TITLE asks that window to close instead (WM_CLOSE).
// drop_files --shown PREFIX exits 0 while a visible window's title starts
// with PREFIX, 1 when none does.
// drop_files --accepts TITLE exits 0 when that window takes dropped files
// now, 1 when it refuses them, 2 when there is no such window.
//
// Titles and paths are taken from the wide command line, so that any
// character arrives whole. The message carries a DROPFILES block that must
// live in the receiving process (a handle of this one would arrive empty),
// so the block is written into its memory. Exit 0 when posted, 1 when the
// window was not found, 2 when the block could not be placed, 3 when the
// window never took drops.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace {

const wchar_t *wanted_prefix = L"";
bool seen = false;

BOOL CALLBACK look_at(HWND window, LPARAM) {
  wchar_t title[512] = L"";
  GetWindowTextW(window, title, 512);
  if (IsWindowVisible(window) &&
      std::wcsncmp(title, wanted_prefix, std::wcslen(wanted_prefix)) == 0)
    seen = true;
  return !seen;
}

bool takes_drops(HWND window) {
  return (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) != 0;
}

int run(int argc, wchar_t **argv) {
  if (argc == 3 && std::wcscmp(argv[1], L"--shown") == 0) {
    wanted_prefix = argv[2];
    EnumWindows(look_at, 0);
    return seen ? 0 : 1;
  }
  if (argc == 3 && std::wcscmp(argv[1], L"--close") == 0) {
    HWND window = FindWindowW(nullptr, argv[2]);
    if (!window)
      return 1;
    return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 2;
  }
  if (argc == 3 && std::wcscmp(argv[1], L"--accepts") == 0) {
    HWND window = FindWindowW(nullptr, argv[2]);
    if (!window)
      return 2;
    return takes_drops(window) ? 0 : 1;
  }
  if (argc < 3)
    return 64;
  HWND window = FindWindowW(nullptr, argv[1]);
  if (!window)
    return 1;
  // As the shell does, only on a window that takes dropped files: wine
  // discards WM_DROPFILES posted to any other. Waited for, since the program
  // refuses drops while a batch runs.
  for (int i = 0; i < 300 && !takes_drops(window); ++i)
    Sleep(100);
  if (!takes_drops(window))
    return 3;

  std::wstring names;
  for (int i = 2; i < argc; ++i) {
    names += argv[i];
    names += L'\0';
  }
  names += L'\0';
  std::string block(sizeof(DROPFILES), '\0');
  DROPFILES header{};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  std::memcpy(&block[0], &header, sizeof header);
  block.append(reinterpret_cast<const char *>(names.data()),
               names.size() * sizeof(wchar_t));

  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process =
      OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
  if (!process)
    return 2;
  void *remote = VirtualAllocEx(process, nullptr, block.size(),
                                MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  bool ok = remote && WriteProcessMemory(process, remote, block.data(),
                                         block.size(), nullptr);
  CloseHandle(process);
  if (!ok)
    return 2;
  return PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(remote), 0)
             ? 0
             : 2;
}

} // namespace

int main() {
  int argc = 0;
  wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv)
    return 64;
  const int status = run(argc, argv);
  LocalFree(argv);
  return status;
}
