// Answers a message box of another program as its user would:
//   answer_box --shown TITLE    exits 0 while the program whose main window
//                               has TITLE shows a box, 1 when it shows none
//   answer_box --escape TITLE   presses Escape in that box
//   answer_box --close TITLE    clicks its close box (Alt+F4 does the same)
//   answer_box --where TITLE    prints the box's and then the main window's
//                               rectangle on screen, "x y w h" a line
//   answer_box --pointer X Y    moves the mouse pointer to X, Y
//   answer_box --says TITLE     prints the texts of the visible window
//                               titled TITLE (any program's), a line each
//   answer_box --ok TITLE       presses its OK button
// A box is a visible top-level window of that program titled "Marbelquist".
// Exit 0 when done, 1 when there is no such window, 2 when the message could
// not be posted.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

DWORD program = 0;
HWND box = nullptr;

BOOL CALLBACK look_at(HWND window, LPARAM) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  char title[64] = "";
  if (pid != program || !IsWindowVisible(window) ||
      GetWindowTextA(window, title, sizeof title) <= 0 ||
      std::strcmp(title, "Marbelquist") != 0)
    return TRUE;
  box = window;
  return FALSE;
}

BOOL CALLBACK print_text(HWND child, LPARAM) {
  wchar_t text[1024];
  char utf8[4096];
  if (GetWindowTextW(child, text, 1024) > 0 &&
      WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr,
                          nullptr) > 0)
    std::printf("%s\n", utf8);
  return TRUE;
}

void print_rect(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left,
              r.bottom - r.top);
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[1], "--pointer") == 0)
    return SetCursorPos(std::atoi(argv[2]), std::atoi(argv[3])) ? 0 : 2;
  if (argc != 3)
    return 64;
  if (std::strcmp(argv[1], "--says") == 0 ||
      std::strcmp(argv[1], "--ok") == 0) {
    HWND window = FindWindowA(nullptr, argv[2]);
    if (!window || !IsWindowVisible(window))
      return 1;
    if (argv[1][2] == 'o')
      return PostMessageA(window, WM_COMMAND, IDOK, 0) ? 0 : 2;
    EnumChildWindows(window, print_text, 0);
    return 0;
  }
  HWND main_window = FindWindowA(nullptr, argv[2]);
  if (!main_window)
    return 1;
  GetWindowThreadProcessId(main_window, &program);
  EnumWindows(look_at, 0);
  if (!box)
    return 1;
  if (std::strcmp(argv[1], "--shown") == 0)
    return 0;
  if (std::strcmp(argv[1], "--where") == 0) {
    print_rect(box);
    print_rect(main_window);
    return 0;
  }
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
