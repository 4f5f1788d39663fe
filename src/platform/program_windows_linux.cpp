#include "platform/program_windows.h"

// Made by the build from the icon's PNG files.
#include "window_icon_png.h"

#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_Window.H>
#include <FL/platform.H>

void set_program_icon(Fl_Window *win) {
  // Every size goes to the window manager, which picks the one that suits
  // its title bar or task switcher at the desktop's scale rather than
  // blowing up a small one. FLTK copies the images into each window, so
  // statics that outlive them all are enough.
  constexpr int count = sizeof icon_pngs / sizeof icon_pngs[0];
  static const Fl_RGB_Image *images[count];
  static bool made = false;
  if (!made) {
    for (int i = 0; i < count; ++i)
      images[i] =
          new Fl_PNG_Image(nullptr, icon_pngs[i].data, icon_pngs[i].length);
    made = true;
  }
  if (win)
    win->icons(images, count);
}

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

// Current Linux desktops all use the light grey.
bool wants_light_background() { return true; }
