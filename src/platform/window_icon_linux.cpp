#include "platform/window_icon.h"

// Made by the build from the icon's PNG files.
#include "window_icon_png.h"

#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_Window.H>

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
