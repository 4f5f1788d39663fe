#include "platform/window_icon.h"

#include "platform/icon_pixels.h"

#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Window.H>

void set_program_icon(Fl_Window *win) {
  // Every size goes to the window manager, which picks the one that suits
  // its title bar or task switcher at the desktop's scale rather than
  // blowing up a small one. FLTK copies the images into each window, so
  // statics that outlive them all are enough.
  constexpr int count = sizeof icon_images / sizeof icon_images[0];
  static const Fl_RGB_Image *images[count];
  static bool made = false;
  if (!made) {
    for (int i = 0; i < count; ++i)
      images[i] = new Fl_RGB_Image(icon_images[i].pixels, icon_images[i].size,
                                   icon_images[i].size, 4);
    made = true;
  }
  if (win)
    win->icons(images, count);
}
