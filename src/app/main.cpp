#include "app/startup.h"
#include "platform/window_icon.h"
#include "ui/main_window.h"
#include "ui/progress_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>

int main(int argc, char **argv) {
  // Everything the program reads or writes beside itself is addressed
  // relative to the working directory, so this comes before anything else.
  change_to_module_directory();

  Fl::visible_focus(0);
  Fl::visual(FL_RGB);
  apply_system_look();

  build_main_window();
  build_progress_window();

  // The icon must be in place before the first show, or the window manager
  // never sees it.
  set_program_icon(main_window);
  set_program_icon(progress_window);

  apply_first_run_defaults();

  // Toolkit switches (-geometry, -kbd, -scheme ...) apply here, after the
  // saved position and after visible focus was turned off.
  main_window->show(argc, argv);

  Fl::run();
  return 0;
}
