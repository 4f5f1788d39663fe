// The program icon on a window's title bar and task switcher entry.
//
//   set_program_icon(win)  gives win the icon; call before win is shown.
#pragma once

class Fl_Window;

void set_program_icon(Fl_Window *win);
