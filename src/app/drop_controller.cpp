#include "app/drop_controller.h"

#include "app/startup.h"
#include "batch/drop_batch.h"
#include "batch/process_file.h"
#include "batch/tool_pool.h"
#include "platform/file_status.h"
#include "platform/path_separator.h"
#include "platform/processors.h"
#include "ui/info_window.h"
#include "ui/main_window.h"
#include "ui/progress_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Value_Input.H>

#include <algorithm>
#include <cstdlib>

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

void release_nothing(void *) {}

// The drop's batch as the windows show it: the controls of the main window,
// the progress window's title and bar, Abort Process.
class ProgressWindows : public BatchWindows {
public:
  explicit ProgressWindows(const DroppedFiles &drop) : drop_(drop) {}

  std::string entry(int index) override {
    dropped_path[0] = '\0';
    drop_.path(drop_.handle, index, dropped_path, sizeof dropped_path - 1);
    return dropped_path;
  }

  Job next_job() override { return job_from_main_window(); }

  void waiting_for(const std::string &path) override {
    Fl::wait(0.00001);
    // Read anew for every file: the user may move the main window meanwhile.
    centre_over_main(progress_window);
    working_title(base_name(path.c_str()), progress_title,
                  sizeof progress_title);
    progress_window->label(progress_title);
    progress_window->show();
    Fl::wait(0.00001);
  }

  void files_done(int count) override {
    progress_bar->value(static_cast<float>(count));
  }

  void let_windows_run() override {
    // Every callback of the program may run in this turn, Abort Process
    // among them.
    Fl::wait(0.00001);
    // Reopens the window if the user closed it, and raises it.
    progress_window->show();
  }

  bool stop_asked() override {
    return abort_requests > 0 || (watch_main_window && !main_window->shown());
  }

private:
  const DroppedFiles &drop_;
};

} // namespace

bool batch_running() { return running; }

int tool_runs_for_drop() {
  // Tests and the benchmark choose the number; otherwise the machine does.
  if (const char *set = std::getenv("MARBELQUIST_TOOL_RUNS")) {
    char *end = nullptr;
    long n = std::strtol(set, &end, 10);
    if (end != set && *end == '\0' && n >= 1 && n <= 1024)
      return static_cast<int>(n);
  }
  return tool_runs(usable_processors(), available_memory_mb(),
                   tool_memory_budget_mb);
}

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

  // A small drop gives each of its runs more of the processors.
  const int runs = std::min(tool_runs_for_drop(), files);
  ToolPool pool(
      tool_settings(usable_processors(), runs, tool_memory_budget_mb));
  ProgressWindows windows(drop);
  DropBatch batch(windows, pool, files, runs);
  batch.run();

  // Every dropped file uses up its number, also those left out by an abort.
  counter_input->value(static_cast<double>(
      next_counter_start(counter_input->value(), files, batch.skipped())));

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
