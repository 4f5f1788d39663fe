#include "app/startup.h"

#include "batch/messages.h"
#include "platform/path_separator.h"
#include "platform/program_windows.h"
#include "platform/text.h"
#include "platform/user_folders.h"
#include "platform/working_directory.h"
#include "ui/main_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Output.H>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

char module_directory[4096];

} // namespace

void change_to_module_directory() {
  module_directory[0] = '\0';

  char path[1024];
  if (module_file_name(path, 1000) == 0)
    return;

  // A separator in first place is the root: "/marbelquist" stays whole, as
  // the folder of such a program cannot be named without it.
  std::size_t last = 0;
  for (std::size_t i = 0; path[i]; ++i)
    if (path[i] == path_separator)
      last = i;
  if (last > 0)
    path[last] = '\0';

  std::strncpy(module_directory, path, sizeof module_directory - 1);
  module_directory[sizeof module_directory - 1] = '\0';

  if (!change_working_directory(module_directory)) {
    show_alert("Unable to chdir() to modules directory");
    std::exit(1);
  }
}

void apply_system_look() {
  if (wants_light_background())
    Fl::background(220, 220, 220);
}

void apply_first_run_defaults() {
  if (template_input->value()[0] == '\0')
    template_input->value("New_name#.jpg");
  if (output_folder_field->value()[0] == '\0')
    output_folder_field->value(default_output_folder().c_str());
}

Point centred_position(int main_x, int main_y, int main_w, int main_h,
                       int win_w, int win_h) {
  // Computed in double and truncated toward zero, not floored: a main window
  // at negative coordinates must land where the original arithmetic puts it.
  // A double holds every sum of these ints exactly; only the result is held
  // to what an int can take, as a saved position may be anything.
  double x = main_x + (main_w / 2.0 - win_w / 2.0);
  double y = main_y + (main_h / 2.0 - win_h / 2.0);
  return Point{clamp_to_int(x), clamp_to_int(y)};
}

Point held_to_area(Point p, int win_w, int win_h, const Area &area) {
  auto hold = [](long long v, long long size, long long from,
                 long long length) {
    const long long grip = std::min<long long>(std::max(size, 1LL), 32);
    const long long low = from - size + grip;
    const long long high = from + length - grip;
    return static_cast<int>(std::max(low, std::min(v, high)));
  };
  return Point{hold(p.x, win_w, area.x, area.w),
               hold(p.y, win_h, area.y, area.h)};
}

namespace {

// Every screen together: a window may sit across two of them.
Area all_screens() {
  int x, y, w, h;
  Fl::screen_xywh(x, y, w, h, 0);
  long long left = x, top = y, right = x + w, bottom = y + h;
  for (int n = 1; n < Fl::screen_count(); ++n) {
    Fl::screen_xywh(x, y, w, h, n);
    left = std::min<long long>(left, x);
    top = std::min<long long>(top, y);
    right = std::max<long long>(right, x + static_cast<long long>(w));
    bottom = std::max<long long>(bottom, y + static_cast<long long>(h));
  }
  return Area{static_cast<int>(left), static_cast<int>(top),
              static_cast<int>(right - left), static_cast<int>(bottom - top)};
}

} // namespace

void centre_on_screen(Fl_Window *win) {
  int x, y, w, h;
  Fl::screen_work_area(x, y, w, h);
  Point p = centred_position(x, y, w, h, win->w(), win->h());
  win->position(p.x, p.y);
}

void centre_over_main(Fl_Window *win) {
  Point p =
      centred_position(main_window->x(), main_window->y(), main_window->w(),
                       main_window->h(), win->w(), win->h());
  // Over a main window that a saved position put far off screen, the window
  // would be out of reach too: it keeps a corner on a screen.
  p = held_to_area(p, win->w(), win->h(), all_screens());
  win->resize(p.x, p.y, win->w(), win->h());
}
