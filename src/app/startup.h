// Start-up steps that main runs before the windows appear.
//
//   change_to_module_directory()  makes the executable's folder the working
//                                 directory; on failure says so and exits 1.
//   apply_system_look()           toolkit background to match the desktop.
//   apply_first_run_defaults()    fills the template and output folder when
//                                 they are still empty.
//   centre_on_screen(win)         places win in the middle of the work area
//                                 of the screen under the mouse pointer.
//   centre_over_main(win)         places win over the main window's centre,
//                                 keeping its size.
//   centred_position(...)         the arithmetic of centre_over_main, held
//                                 to what an int can take.
//   held_to_area(p, w, h, area)   p moved as little as needed for a window
//                                 of w x h there to keep a corner of up to
//                                 32 x 32 pixels inside area.
#pragma once

class Fl_Window;

void change_to_module_directory();
void apply_system_look();
void apply_first_run_defaults();

struct Point {
  int x;
  int y;
};
Point centred_position(int main_x, int main_y, int main_w, int main_h,
                       int win_w, int win_h);
struct Area {
  int x;
  int y;
  int w;
  int h;
};
Point held_to_area(Point p, int win_w, int win_h, const Area &area);
void centre_on_screen(Fl_Window *win);
void centre_over_main(Fl_Window *win);
