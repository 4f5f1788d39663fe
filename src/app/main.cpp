#include "app/drop_controller.h"
#include "app/settings.h"
#include "app/startup.h"
#include "batch/uri_list.h"
#include "platform/file_drop.h"
#include "platform/program_windows.h"
#include "platform/single_instance.h"
#include "platform/working_directory.h"
#include "ui/dialogs.h"
#include "ui/info_window.h"
#include "ui/main_window.h"
#include "ui/program_fonts.h"
#include "ui/progress_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Preferences.H>

#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::string> command_line_files;

void process_command_line_files(void *) {
  process_command_line(command_line_files);
}

// The files of later starts, each start's as one drop, in the order they
// came.
std::deque<std::vector<std::string>> handed_over;

// A start's files are the next drop: after the batch in progress, and never
// under a box, whose question belongs to the batch that asked it. The
// program's own start-up files come first, from the timeout set before the
// loop began.
void take_next_hand_over(void *) {
  if (handed_over.empty())
    return;
  if (batch_running() || dialog_is_open() || Fl::modal()) {
    Fl::repeat_timeout(0.1, take_next_hand_over);
    return;
  }
  std::vector<std::string> files = std::move(handed_over.front());
  handed_over.pop_front();
  // The user asked for this program: it comes to the front.
  if (main_window->shown())
    main_window->show();
  process_command_line(files);
  if (!handed_over.empty() && !Fl::has_timeout(take_next_hand_over))
    Fl::add_timeout(0, take_next_hand_over);
}

void on_handed_over(std::vector<std::string> files) {
  handed_over.push_back(std::move(files));
  if (!Fl::has_timeout(take_next_hand_over))
    Fl::add_timeout(0, take_next_hand_over);
}

} // namespace

int main(int argc, char **argv) {
  // The class every window carries (WM_CLASS): docks and task bars match it
  // against the desktop entry's StartupWMClass to tie windows to the
  // launcher and its icon. FLTK reads it when a window is first shown, so
  // it comes before any message box too.
  Fl_Window::default_xclass("marbelquist");

  // The toolkit would create a preferences file of its own for the user and
  // for the machine at the first start, which nothing of the program needs
  // and no uninstall removes. The user's own toolkit options are still read.
  Fl_Preferences::file_access(Fl_Preferences::ALL_READ_OK);

  // Every message from here on, the very first included, is a real box.
  use_message_boxes(&toolkit_message_boxes());

  // A file named on the command line is named from the folder the program
  // was started in; once the program is in its own folder, "a.jpg" would
  // mean another file, or none. Which words name files is known only once
  // the toolkit has taken its switches, so every word is resolved here.
  std::vector<std::string> resolved(argv, argv + argc);
  for (int i = 1; i < argc; ++i)
    resolved[i] = absolute_path(argv[i]);

  // Everything the program reads or writes beside itself is addressed
  // relative to the working directory, so this comes before anything else.
  change_to_module_directory();

  Fl::visible_focus(0);
  Fl::visual(FL_RGB);
  apply_system_look();

  install_file_drop(
      on_files_dropped, [] { return !dialog_is_open() && !batch_running(); },
      local_paths_from_uri_list);

  // Before any widget measures or draws a label.
  apply_program_fonts();

  build_main_window();
  build_progress_window();
  build_info_window();

  // The icon must be in place before the first show, or the window manager
  // never sees it.
  set_program_icon(main_window);
  set_program_icon(info_window);
  set_program_icon(progress_window);

  // Both are centred over the main window by the program; where the system
  // alone places windows, they are its children instead, which it centres.
  open_over_main_window(info_window);
  open_over_main_window(progress_window);

  // Where the main window opens is decided here, before anything is shown,
  // so that the information window can be centred over it: the middle of
  // the screen on a first run, else the saved position, else what -geometry
  // says. Left to the window manager, it would be placed only after the
  // information window, which then opened somewhere else.
  centre_on_screen(main_window);
  // The saved position is applied before the first show, so the window
  // opens there straight away.
  load_settings();
  apply_first_run_defaults();

  // Toolkit switches (-geometry, -kbd, -scheme ...) come first; whatever
  // follows them names files to process, as a file manager's "Open with"
  // passes them.
  int first_file = 1;
  Fl::args(argc, argv, first_file);
  bool told = false;
  for (int i = first_file; i < argc; ++i) {
    const std::string word = argv[i];
    // A switch the toolkit does not know: say which ones it knows, once,
    // and go on. A file whose name starts with '-' needs a path, "./-a".
    if (word.size() > 1 && word[0] == '-') {
      if (!told)
        std::fprintf(stderr, "%s: unknown switch %s. Options are:\n%s", argv[0],
                     argv[i], Fl::help);
      told = true;
      continue;
    }
    // A name that could not be resolved (the starting folder is gone) comes
    // empty, as a name that leads to nothing: never read as a name in the
    // program's folder.
    command_line_files.push_back(resolved[i]);
  }

  // One program per user and display: a start with files while it runs
  // gives them to it and ends here, before any window shows, leaving the
  // settings to the program that runs. A start without files goes on as a
  // program of its own.
  if (join_running_program(command_line_files, on_handed_over) ==
      StartRole::handed_over)
    return 0;
  if (hand_over_descriptor() >= 0)
    Fl::add_fd(hand_over_descriptor(), FL_READ,
               [](int, void *) { take_hand_over(); });

  // The switches apply here, after the saved position and after visible
  // focus was turned off.
  main_window->show(argc, argv);

  centre_over_main(info_window);
  info_window->show();
  Fl::add_timeout(0.01, animate_title);

  if (!command_line_files.empty())
    Fl::add_timeout(0, process_command_line_files);

  Fl::run();

  leave_running_program();
  // Only a normal end gets here: a killed program keeps the old file.
  save_settings();
  return 0;
}
