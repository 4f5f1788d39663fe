#include "platform/window_icon.h"

#include "platform/icon_pixels.h"

#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Window.H>

void set_program_icon(Fl_Window *win) {
  // One image for all windows; FLTK copies it into each window, so a static
  // that outlives them all is enough.
  static Fl_RGB_Image icon(icon_pixels, icon_size, icon_size, 4);
  if (win)
    win->icon(&icon);
}
