#include "app/drop_controller.h"

#include "app/startup.h"
#include "batch/messages.h"
#include "batch/process_file.h"
#include "platform/file_status.h"
#include "platform/path_separator.h"
#include "ui/info_window.h"
#include "ui/main_window.h"
#include "ui/progress_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Value_Input.H>

#include <cstring>

char dropped_path[8192];

namespace {

bool running = false;
// The main window was shown when the batch began: closing it now asks the
// batch to stop, as Abort Process does.
bool watch_main_window = false;

void prepare_progress_window(int files) {
  progress_bar->minimum(0);
  progress_bar->maximum(static_cast<float>(files));
  progress_bar->value(0);
  abort_requests = 0;
  abort_button->activate();
}

bool stop_requested() {
  return abort_requests > 0 || (watch_main_window && !main_window->shown());
}

// The windows' turn while the resizer runs or a long copy goes on.
bool keep_going() {
  // Every callback of the program may run in this turn, Abort Process
  // among them.
  Fl::wait(0.00001);
  // Reopens the window if the user closed it, and raises it.
  progress_window->show();
  return !stop_requested();
}

void report_folder(const std::string &folder) {
  int problem = folder_problem(folder.c_str());
  show_alert(format_text(
      "Error: The output folder '%s' cannot take files (%s).\n"
      "The remaining files are skipped.",
      folder.c_str(), problem ? std::strerror(problem) : "it failed"));
}

// The only word about a full disk: the file that found it gets no box of
// its own.
void report_full_folder(const std::string &folder, const char *file,
                        bool files_left) {
  show_alert(
      format_text("Error: No space left in the output folder '%s': "
                  "'%s' was not written.%s",
                  folder.c_str(), base_name(file),
                  files_left ? "\nThe remaining files are skipped." : ""));
}

void release_nothing(void *) {}

} // namespace

bool batch_running() { return running; }

int on_files_dropped(const DroppedFiles &drop) {
  const int files = drop.count(drop.handle);

  if (info_window && info_window->visible())
    info_window->hide();

  if (files <= 0) {
    drop.release(drop.handle);
    return 1;
  }

  running = true;
  watch_main_window = main_window->shown();
  prepare_progress_window(files);
  begin_drop();
  int skipped_count = 0;

  for (int i = 0; i < files; ++i) {
    dropped_path[0] = '\0';
    drop.path(drop.handle, i, dropped_path, sizeof dropped_path - 1);
    if (dropped_path[0] == '\0')
      continue;

    Fl::wait(0.00001);
    // Read anew for every file: the user may move the main window meanwhile.
    centre_over_main(progress_window);
    working_title(base_name(dropped_path), progress_title,
                  sizeof progress_title);
    progress_window->label(progress_title);
    progress_window->show();
    Fl::wait(0.00001);

    progress_bar->value(static_cast<float>(i + 1));
    // The controls are read for every file: an edit made during the batch
    // counts from the next file on.
    const Job job = job_from_main_window();
    int result = process_file(job, dropped_path, i + skipped_count,
                              skipped_count, keep_going);
    // The output folder itself failed: the files after this one would all
    // fail alike, each with its own box. Said once, and the batch ends.
    if (result == folder_failed) {
      if (i + 1 < files)
        report_folder(job.output_folder);
      break;
    }
    if (result == folder_full) {
      report_full_folder(job.output_folder, dropped_path, i + 1 < files);
      break;
    }
    if (stop_requested())
      break;
  }

  // Every dropped file uses up its number, also those left out by an abort.
  counter_start->value(static_cast<double>(
      next_counter_start(counter_start->value(), files, skipped_count)));

  drop.release(drop.handle);
  progress_window->hide();
  running = false;
  return 1;
}

void process_command_line(const std::vector<std::string> &paths) {
  // A name that leads to nothing comes back empty, like an entry of a drop
  // that names no file.
  PathListDrop list;
  for (const std::string &p : paths)
    list.paths.push_back(path_exists(p.c_str()) ? p : std::string());
  on_files_dropped(
      DroppedFiles{&list, path_list_count, path_list_path, release_nothing});
}
