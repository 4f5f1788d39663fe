#include "platform/window_placement.h"

// Windows lets the program place every window; it centres them itself.
void open_over_main_window(Fl_Window *) {}
