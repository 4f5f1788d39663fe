#include "platform/window_icon.h"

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
