#include "batch/drop_batch.h"

#include "batch/messages.h"
#include "platform/file_status.h"
#include "platform/path_separator.h"
#include "platform/resizer_contract.h"

#include <cstring>

namespace {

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

} // namespace

DropBatch::DropBatch(BatchWindows &windows, RunPool &pool, int files, int runs)
    : windows_(windows), pool_(pool), files_(files < 0 ? 0 : files),
      runs_(runs < 1 ? 1 : runs) {}

FileResult DropBatch::result(int index) const {
  if (index < 0 || index >= static_cast<int>(results_.size()))
    return file_failed;
  return results_[static_cast<std::size_t>(index)];
}

void DropBatch::run() {
  begin_drop();
  results_.assign(static_cast<std::size_t>(files_), file_failed);
  for (;;) {
    report_in_order();
    if (stopping_ || windows_.stop_asked()) {
      stopping_ = true;
      break;
    }
    start_waiting();
    if (may_come_up()) {
      come_up();
      continue;
    }
    if (in_progress_.empty() && (next_ >= files_ || folder_stop_))
      break;
    wait_for_runs();
  }
  // Abort Process or the closed main window: every run ends now, and each
  // leaves its target as it was. Files that had ended stay as they are.
  pool_.stop_all(resizer_stop_grace_ms);
  for (const DropFile &f : in_progress_)
    if (f.state == DropFile::ended &&
        (f.resized ? f.run.outcome == ResizerRun::done : f.result == file_done))
      results_[static_cast<std::size_t>(f.index)] = file_done;
  in_progress_.clear();
}

int DropBatch::in_flight() const {
  int n = 0;
  for (const DropFile &f : in_progress_)
    n += f.state != DropFile::ended;
  return n;
}

bool DropBatch::may_come_up() const {
  if (stopping_ || folder_stop_ || disk_full_seen_ || next_ >= files_ ||
      in_flight() >= runs_)
    return false;
  // A file waiting for an earlier writer, or a copy waiting for its turn,
  // holds the queue: files start in drop order.
  for (const DropFile &f : in_progress_)
    if (f.state == DropFile::waiting || f.state == DropFile::ready)
      return false;
  return true;
}

void DropBatch::come_up() {
  const int i = next_++;
  std::string path = windows_.entry(i);
  if (path.empty()) {
    // Nothing to say about it; its number is used up all the same.
    show_progress();
    return;
  }
  in_progress_.emplace_back();
  DropFile &f = in_progress_.back();
  f.index = i;
  f.path = std::move(path);
  show_progress();
  // The controls are read for every file as it comes up: an edit made
  // during the batch counts for every file not yet started.
  const Job job = windows_.next_job();
  f.plan = plan_file(job, f.path.c_str(), i + skipped_count_, skipped_count_,
                     check_for(&f));
  follow_plan(f);
  // A file that needs no answer starts at once; it does not wait for the
  // boxes of the files before it.
  start_work(f, false);
}

void DropBatch::follow_plan(DropFile &f) {
  switch (f.plan.step) {
  case PlanStep::work:
    f.state = DropFile::ready;
    break;
  case PlanStep::failed:
    f.state = DropFile::ended;
    f.resized = false;
    f.result = file_failed;
    break;
  case PlanStep::ask_overwrite:
    f.state = DropFile::asking;
    break;
  case PlanStep::wait_for_writer:
    f.state = DropFile::waiting;
    break;
  }
}

bool DropBatch::go_on_copying() {
  windows_.let_windows_run();
  return !windows_.stop_asked();
}

// A copy is made only by the oldest file in progress: its boxes, if any,
// come in drop order. A run starts at once (a slot is the file's from the
// moment it came up). With answered, the user has just said what to do
// with this file: that work begins, whether Abort Process came meanwhile
// or not.
void DropBatch::start_work(DropFile &f, bool answered) {
  if (f.state != DropFile::ready)
    return;
  if (!answered && (stopping_ || windows_.stop_asked()))
    return;
  if (f.plan.rename_only) {
    if (&f != &in_progress_.front())
      return;
    f.result = copy_planned(f.plan, [this] { return go_on_copying(); });
    f.resized = false;
    f.state = DropFile::ended;
    return;
  }
  f.resized = true;
  if (!pool_.start(f.index, f.plan.cmd, f.plan.must_be_new)) {
    f.run = ResizerRun();
    f.run.outcome = ResizerRun::failed;
    f.run.reason = "The resizer could not be started.";
    f.state = DropFile::ended;
    return;
  }
  f.state = DropFile::running;
}

// Starts what waits, in drop order, as far as earlier writers of the same
// target allow.
void DropBatch::start_waiting() {
  for (DropFile &f : in_progress_) {
    if (folder_stop_ && f.state != DropFile::running &&
        f.state != DropFile::ended) {
      // Planned before the output folder failed, never started.
      f.state = DropFile::ended;
      f.resized = false;
      f.result = file_failed;
      continue;
    }
    if (f.state == DropFile::waiting) {
      plan_again(f.plan, skipped_count_, check_for(&f));
      follow_plan(f);
      if (f.state == DropFile::waiting)
        return;
    }
    if (f.state == DropFile::ready) {
      start_work(f, false);
      if (f.state == DropFile::ready)
        return;
    }
  }
}

// The results in drop order: a file's boxes come after those of every file
// before it, however the runs ended; its question too.
void DropBatch::report_in_order() {
  while (!in_progress_.empty()) {
    DropFile &f = in_progress_.front();
    show_progress();
    if (folder_stop_) {
      // Files in progress when the output folder failed end silently: the
      // order of old would not have started them.
      if (f.state == DropFile::running)
        return;
      in_progress_.pop_front();
      continue;
    }
    // Nothing more is said or asked once the user has asked to stop.
    if (stopping_ || windows_.stop_asked()) {
      stopping_ = true;
      return;
    }
    if (f.state == DropFile::running)
      return;
    if (f.state == DropFile::waiting) {
      plan_again(f.plan, skipped_count_, check_for(&f));
      follow_plan(f);
      if (f.state == DropFile::waiting)
        return; // for a later file's run on the same name
    }
    show_held(f.plan.boxes);
    f.plan.boxes.clear();
    if (f.state == DropFile::asking) {
      ask_overwrite(f.plan);
      follow_plan(f);
      start_work(f, true);
      if (f.state == DropFile::running)
        return;
      continue;
    }
    if (f.state == DropFile::ready) {
      start_work(f, false);
      if (f.state != DropFile::ended)
        return;
    }
    if (report(f))
      in_progress_.pop_front();
  }
  show_progress();
}

// The file at the head has ended: its result shown. false when it is not
// done yet (its name was taken as it was written: planned again).
bool DropBatch::report(DropFile &f) {
  const FileResult r = f.resized ? resize_outcome(f.plan, f.run) : f.result;
  if (r == target_taken) {
    // Another program took the name as it was written: the clash rules for
    // that name now, before any later file's result, and the file starts
    // again as the oldest in progress.
    plan_after_taken(f.plan, skipped_count_, check_for(&f));
    follow_plan(f);
    return false;
  }
  if (r == folder_failed || r == folder_full) {
    folder_stop_ = true;
    // Said once, and only when files were left to do.
    const bool files_left = f.index + 1 < files_;
    if (r == folder_full)
      report_full_folder(f.plan.folder, f.plan.source.c_str(), files_left);
    else if (files_left)
      report_folder(f.plan.folder);
  }
  if (r == file_stopped)
    stopping_ = true;
  results_[static_cast<std::size_t>(f.index)] = r;
  return true;
}

void DropBatch::wait_for_runs() {
  if (pool_.running() > 0) {
    for (EndedRun &e : pool_.wait(100))
      for (DropFile &f : in_progress_)
        if (f.index == e.id && f.state == DropFile::running) {
          // A full disk is said when the file's turn comes, but no further
          // file comes up meanwhile: it would only fill the disk again.
          disk_full_seen_ |= e.run.outcome == ResizerRun::disk_full;
          f.run = std::move(e.run);
          f.state = DropFile::ended;
        }
  }
  windows_.let_windows_run();
}

// A target an earlier file has in progress (or a later one is writing right
// now) decides nothing until that file has ended; this file waits for it
// and then sees what the order of old would have left there.
TargetFound DropBatch::target_state(const std::string &target,
                                    const DropFile *self) const {
  bool earlier = true;
  for (const DropFile &f : in_progress_) {
    if (&f == self) {
      earlier = false;
      continue;
    }
    if (f.state == DropFile::ended || f.plan.target != target)
      continue;
    if (earlier || f.state == DropFile::running)
      return TargetFound::pending;
  }
  return path_exists(target.c_str()) ? TargetFound::taken : TargetFound::free;
}

TargetCheck DropBatch::check_for(const DropFile *self) const {
  return [this, self](const std::string &target) {
    return target_state(target, self);
  };
}

void DropBatch::show_progress() {
  int done = next_;
  if (!in_progress_.empty()) {
    const DropFile &head = in_progress_.front();
    done = head.index;
    if (head.index != shown_head_) {
      shown_head_ = head.index;
      windows_.waiting_for(head.path);
    }
  }
  if (done != shown_done_) {
    shown_done_ = done;
    windows_.files_done(done);
  }
}
