#include "platform/window_placement.h"

#include <FL/Fl_Window.H>
#include <FL/platform.H>

void open_over_main_window(Fl_Window *win) {
#if defined(FLTK_USE_WAYLAND) && FLTK_USE_WAYLAND
  // A Wayland client cannot set a window's position, so the program's own
  // centring does nothing there. The toolkit gives a non-modal window the
  // window shown before it as its parent (xdg_toplevel_set_parent), and the
  // compositor places a child over its parent. Under X11 the window stays a
  // plain top-level window that the program centres, as it always was.
  fl_open_display();
  if (win && fl_wl_display())
    win->set_non_modal();
#else
  (void)win;
#endif
}
