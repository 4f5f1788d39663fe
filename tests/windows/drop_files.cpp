// Drops files on a window of another program as the shell does, with
// WM_DROPFILES: drop_files TITLE PATH...
// drop_files --close TITLE asks that window to close instead (WM_CLOSE).
// drop_files --shown PREFIX exits 0 while a visible window's title starts
// with PREFIX, 1 when none does.
//
// The message carries a DROPFILES block that must live in the receiving
// process (a handle of this one would arrive empty), so the block is written
// into its memory. Exit 0 when posted, 1 when the window was not found,
// 2 when the block could not be placed, 3 when the window never took drops.
#include <windows.h>

#include <shlobj.h>

#include <cstring>
#include <string>

namespace {

const char *wanted_prefix = "";
bool seen = false;

BOOL CALLBACK look_at(HWND window, LPARAM) {
  char title[512] = "";
  GetWindowTextA(window, title, sizeof title);
  if (IsWindowVisible(window) &&
      std::strncmp(title, wanted_prefix, std::strlen(wanted_prefix)) == 0)
    seen = true;
  return !seen;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "--shown") == 0) {
    wanted_prefix = argv[2];
    EnumWindows(look_at, 0);
    return seen ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "--close") == 0) {
    HWND window = FindWindowA(nullptr, argv[2]);
    if (!window)
      return 1;
    return PostMessageA(window, WM_CLOSE, 0, 0) ? 0 : 2;
  }
  if (argc < 3)
    return 64;
  HWND window = FindWindowA(nullptr, argv[1]);
  if (!window)
    return 1;
  // As the shell does, only on a window that takes dropped files: wine
  // discards WM_DROPFILES posted to any other. Waited for, since the program
  // refuses drops while a batch runs.
  for (int i = 0;
       i < 300 && !(GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
       ++i)
    Sleep(100);
  if (!(GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES))
    return 3;

  std::string names;
  for (int i = 2; i < argc; ++i) {
    names += argv[i];
    names += '\0';
  }
  names += '\0';
  std::string block(sizeof(DROPFILES), '\0');
  DROPFILES header{};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = FALSE;
  std::memcpy(&block[0], &header, sizeof header);
  block += names;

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
  return PostMessageA(window, WM_DROPFILES, reinterpret_cast<WPARAM>(remote), 0)
             ? 0
             : 2;
}
