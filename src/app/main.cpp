#include "app/settings.h"
#include "app/startup.h"
#include "batch/drop_driver.h"
#include "platform/file_drop.h"
#include "platform/window_icon.h"
#include "ui/info_window.h"
#include "ui/main_window.h"
#include "ui/progress_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>

int main(int argc, char **argv) {
  // The class every window carries (WM_CLASS): docks and task bars match it
  // against the desktop entry's StartupWMClass to tie windows to the
  // launcher and its icon. FLTK reads it when a window is first shown.
  Fl_Window::default_xclass("marbelquist");

  // Everything the program reads or writes beside itself is addressed
  // relative to the working directory, so this comes before anything else.
  change_to_module_directory();

  Fl::visible_focus(0);
  Fl::visual(FL_RGB);
  apply_system_look();

  install_file_drop(on_files_dropped);

  build_main_window();
  build_progress_window();
  build_info_window();

  // The icon must be in place before the first show, or the window manager
  // never sees it.
  set_program_icon(main_window);
  set_program_icon(info_window);
  set_program_icon(progress_window);

  // The saved position is applied before the first show, so the window
  // opens there straight away.
  load_settings();
  apply_first_run_defaults();

  // Toolkit switches (-geometry, -kbd, -scheme ...) apply here, after the
  // saved position and after visible focus was turned off.
  main_window->show(argc, argv);

  centre_over_main(info_window);
  info_window->show();
  Fl::add_timeout(0.01, animate_title);

  Fl::run();

  // Only a normal end gets here: a killed program keeps the old file.
  save_settings();
  return 0;
}
