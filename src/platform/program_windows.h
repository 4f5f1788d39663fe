// How the program's windows look and where they open.
//
//   set_program_icon(win)  gives win the program icon on its title bar and
//                     task switcher entry; call before win is shown.
//   open_over_main_window(win)
//                     win (the information or progress window) opens over
//                     the main window. Where the program places its windows
//                     itself, this changes nothing: it centres them. Where
//                     the system alone places windows (a Wayland
//                     compositor), win becomes a child of the window shown
//                     before it, the main window, which compositors open
//                     over its parent. Call before win is first shown.
//   wants_light_background()  true where the desktop's own dialogs use the
//                     lighter grey (220, 220, 220), which the toolkit
//                     should match.
#pragma once

class Fl_Window;

void set_program_icon(Fl_Window *win);
void open_over_main_window(Fl_Window *win);
bool wants_light_background();
