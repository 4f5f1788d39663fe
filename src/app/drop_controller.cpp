#include "app/drop_controller.h"

#include "app/startup.h"
#include "batch/messages.h"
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

#include <cstdlib>
#include <cstring>
#include <deque>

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

namespace {

// How long a tool asked to stop may take to tidy up.
constexpr int stop_grace_ms = 1000;

// One dropped file between its plan and its report, in drop order.
struct Planned {
  enum State { waiting, running, ended };
  int index = 0;
  FilePlan plan;
  State state = waiting;
  int result = file_failed;
  ResizerRun run; // resize mode, once ended
};

// A drop's batch: every decision made here, one file after the other in
// drop order on this thread, while up to `slots` resizer runs work at once.
// With one slot this is the serial loop: each file is planned, worked and
// reported before the next one comes up.
class DropBatch {
public:
  DropBatch(const DroppedFiles &drop, int files, int slots)
      : drop_(drop), files_(files), slots_(slots),
        pool_(
            tool_settings(usable_processors(), slots, tool_memory_budget_mb)) {}

  void run() {
    for (;;) {
      report_ended();
      if (stop_requested()) {
        stopping_ = true;
        break;
      }
      start_waiting();
      if (stopping_)
        break;
      if (may_plan()) {
        plan_next();
        continue;
      }
      if (planned_.empty() && (next_ >= files_ || folder_stop_))
        break;
      wait_turn();
    }
    // Abort Process or the closed main window: every run ends now, and each
    // leaves its target as it was.
    pool_.stop_all(stop_grace_ms);
    planned_.clear();
  }

  int skipped() const { return skipped_count_; }

private:
  bool may_plan() const {
    if (next_ >= files_ || folder_stop_ || pool_.running() >= slots_)
      return false;
    // A file waiting for an earlier writer of its target holds the queue:
    // files start in drop order.
    for (const Planned &p : planned_)
      if (p.state == Planned::waiting)
        return false;
    return true;
  }

  // An earlier file's target that is not written yet.
  bool target_pending(const std::string &target,
                      const Planned *before = nullptr) const {
    for (const Planned &p : planned_) {
      if (&p == before)
        break;
      if (p.state != Planned::ended && p.plan.target == target)
        return true;
    }
    return false;
  }

  void wait_turn() {
    for (EndedRun &e : pool_.wait(100))
      for (Planned &p : planned_)
        if (p.index == e.id && p.state == Planned::running) {
          p.run = std::move(e.run);
          p.state = Planned::ended;
          if (p.run.outcome != ResizerRun::stopped &&
              p.run.outcome != ResizerRun::taken)
            finished();
        }
    if (!keep_going())
      stopping_ = true;
  }

  // The progress bar counts files that have ended for good.
  void finished() {
    ++finished_;
    progress_bar->value(static_cast<float>(finished_));
  }

  // The results in drop order: a file's box comes after those of every
  // file before it, however the runs ended. Results that end later than an
  // earlier file's still wait for it.
  void report_ended() {
    while (!planned_.empty() && planned_.front().state == Planned::ended) {
      Planned p = std::move(planned_.front());
      planned_.pop_front();
      if (folder_stop_) {
        // Files started before the output folder failed finish silently:
        // the order of old would not have started them.
        continue;
      }
      const int result =
          p.plan.rename_only ? p.result : resize_outcome(p.plan, p.run);
      if (result == target_taken) {
        // Another program took the name as it was written: the clash rules
        // for that name now, before any later file's result, and the file
        // starts again at the head of the queue.
        replan_taken(p.plan, skipped_count_, pending_check());
        if (p.plan.result == file_stopped) {
          stopping_ = true;
          return;
        }
        if (p.plan.result != file_done) {
          finished();
          continue;
        }
        p.state = Planned::waiting;
        planned_.push_front(std::move(p));
        start_waiting();
        continue;
      }
      if (result == folder_failed || result == folder_full) {
        folder_stop_ = true;
        // Said once, and only when files were left to do.
        const bool files_left = p.index + 1 < files_;
        if (result == folder_full)
          report_full_folder(p.plan.folder, p.plan.source.c_str(), files_left);
        else if (files_left)
          report_folder(p.plan.folder);
      }
      if (result == file_stopped)
        stopping_ = true;
    }
  }

  // Starts what waits, in drop order, as far as slots and earlier writers
  // of the same target allow. A copy runs here and now, between the runs.
  void start_waiting() {
    for (Planned &p : planned_) {
      if (p.state != Planned::waiting)
        continue;
      if (folder_stop_) {
        // Planned before the output folder failed, never started.
        p.state = Planned::ended;
        continue;
      }
      if (target_pending(p.plan.target, &p) || stopping_)
        return;
      if (p.plan.rename_only) {
        p.result = copy_planned(p.plan, keep_going);
        p.state = Planned::ended;
        if (p.result == file_stopped)
          stopping_ = true;
        else if (p.result != target_taken)
          finished();
        continue;
      }
      if (pool_.running() >= slots_)
        return;
      if (!pool_.start(p.index, p.plan.cmd, p.plan.must_be_new)) {
        p.run.outcome = ResizerRun::failed;
        p.run.reason = "The resizer could not be started.";
        p.state = Planned::ended;
        finished();
        continue;
      }
      p.state = Planned::running;
    }
  }

  // The clash check: a target an earlier file is still writing decides
  // nothing until that file has ended; this file waits for it and then sees
  // what the order of old would have left there.
  TargetCheck pending_check() {
    return [this](const std::string &target) {
      while (target_pending(target)) {
        wait_turn();
        report_ended();
        if (stopping_ || stop_requested())
          return -1;
        start_waiting();
      }
      return path_exists(target.c_str()) ? 1 : 0;
    };
  }

  void plan_next() {
    const int i = next_++;
    dropped_path[0] = '\0';
    drop_.path(drop_.handle, i, dropped_path, sizeof dropped_path - 1);
    if (dropped_path[0] == '\0') {
      finished();
      return;
    }

    Fl::wait(0.00001);
    // Read anew for every file: the user may move the main window meanwhile.
    centre_over_main(progress_window);
    working_title(base_name(dropped_path), progress_title,
                  sizeof progress_title);
    progress_window->label(progress_title);
    progress_window->show();
    Fl::wait(0.00001);

    // The controls are read for every file: an edit made during the batch
    // counts from the next file on.
    const Job job = job_from_main_window();
    Planned p;
    p.index = i;
    p.plan = plan_file(job, dropped_path, i + skipped_count_, skipped_count_,
                       pending_check());
    if (p.plan.result == file_stopped) {
      stopping_ = true;
      return;
    }
    if (p.plan.result != file_done || folder_stop_) {
      finished();
      return;
    }
    planned_.push_back(std::move(p));
    // Its work begins before Abort Process is looked at again, as the file
    // in progress always has.
    start_waiting();
  }

  const DroppedFiles &drop_;
  const int files_;
  const int slots_;
  ToolPool pool_;
  std::deque<Planned> planned_;
  int next_ = 0;
  int finished_ = 0;
  int skipped_count_ = 0;
  bool stopping_ = false;
  bool folder_stop_ = false;
};

} // namespace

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

  DropBatch batch(drop, files, tool_runs_for_drop());
  batch.run();

  // Every dropped file uses up its number, also those left out by an abort.
  counter_start->value(static_cast<double>(
      next_counter_start(counter_start->value(), files, batch.skipped())));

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
