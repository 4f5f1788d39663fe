// Answers a message box of another program as its user would:
//   answer_box --shown TITLE    exits 0 while the program whose main window
//                               has TITLE shows a box, 1 when it shows none
//   answer_box --escape TITLE   presses Escape in that box
//   answer_box --close TITLE    clicks its close box (Alt+F4 does the same)
// A box is a visible top-level window of that program without a title.
// Exit 0 when done, 1 when there is no such window, 2 when the message could
// not be posted.
#include <windows.h>

#include <cstring>

namespace {

DWORD program = 0;
HWND box = nullptr;

BOOL CALLBACK look_at(HWND window, LPARAM) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != program || !IsWindowVisible(window) ||
      GetWindowTextLengthA(window) != 0)
    return TRUE;
  box = window;
  return FALSE;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3)
    return 64;
  HWND main_window = FindWindowA(nullptr, argv[2]);
  if (!main_window)
    return 1;
  GetWindowThreadProcessId(main_window, &program);
  EnumWindows(look_at, 0);
  if (!box)
    return 1;
  if (std::strcmp(argv[1], "--shown") == 0)
    return 0;
  if (std::strcmp(argv[1], "--escape") == 0) {
    // A key as the keyboard sends it: down, then up, with its scan code.
    const LPARAM scan = MapVirtualKeyA(VK_ESCAPE, MAPVK_VK_TO_VSC) << 16;
    bool ok = PostMessageA(box, WM_KEYDOWN, VK_ESCAPE, scan | 1) &&
              PostMessageA(box, WM_KEYUP, VK_ESCAPE,
                           scan | 1 | (1u << 30) | (1u << 31));
    return ok ? 0 : 2;
  }
  if (std::strcmp(argv[1], "--close") == 0)
    return PostMessageA(box, WM_SYSCOMMAND, SC_CLOSE, 0) ? 0 : 2;
  return 64;
}
