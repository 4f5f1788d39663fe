#include "platform/program_windows.h"

#include <windows.h>

#include <FL/Fl_Window.H>
#include <FL/x.H>

// The icon is resource 135 of the executable (src/app/marbelquist.rc), at
// every size the shell asks for; FLTK sets it on the window class when the
// window is first shown.
void set_program_icon(Fl_Window *win) {
  static HICON icon =
      LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(135));
  if (win && icon)
    win->icon(icon);
}

// Windows lets the program place every window; it centres them itself.
void open_over_main_window(Fl_Window *) {}

// Windows 2000 and XP (major version 5) drew their dialogs on the darker
// grey; every later version on the lighter one.
bool wants_light_background() {
  DWORD version = GetVersion();
  return LOBYTE(LOWORD(version)) > 5;
}
