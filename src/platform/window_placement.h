// Windows that open over the main window.
//
//   open_over_main_window(win)
//                     win (the information or progress window) opens over
//                     the main window. Where the program places its windows
//                     itself, this changes nothing: it centres them. Where
//                     the system alone places windows (a Wayland
//                     compositor), win becomes a child of the window shown
//                     before it, the main window, which compositors open
//                     over its parent. Call before win is first shown.
#pragma once

class Fl_Window;

void open_over_main_window(Fl_Window *win);
