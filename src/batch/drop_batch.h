// A drop's batch: every dropped file planned, worked and reported, up to a
// number of runs at once, with everything the user sees in drop order.
//
//   BatchWindows   what the batch needs from the windows:
//     entry(i)        the path of the drop's entry i ("" when it names no
//                     file: passed over, its number used up);
//     next_job()      the controls as they are now: read when a file comes
//                     up, so an edit counts for every file not yet started;
//     waiting_for(path)  the oldest file not yet reported, the one the
//                     batch waits for: the progress window's title;
//     files_done(n)   the files before it, all reported: the bar;
//     let_windows_run()  one turn of the event loop, at least every 100 ms
//                     while runs go or a long copy is made;
//     stop_asked()    the user asked the batch to stop (Abort Process).
//   Message boxes go through batch/messages.h. The batch reads no clock:
//   its only wait is the pool's (RunPool::wait, 100 ms at most), so a test's
//   pool brings its own time.
//
//   DropBatch batch(windows, pool, files, runs)
//   batch.run()     the whole drop; runs: how many files may be between
//                   coming up and ending at once (1: the order of old).
//   batch.skipped() the counter values passed over by skip mode.
//   batch.result(i) entry i's FileResult (file_failed for an entry that
//                   never came up or was left out).
//
// The rules (docs/ARCHITECTURE.md, "The drop's batch"):
// - Files come up in drop order, at most `runs` of them in progress.
// - Every box and question of file k is shown after every earlier file has
//   ended and shown its own; a file that needs none never waits for them.
//   Copies (rename-only mode) are made when every earlier file is reported.
// - A file whose target an earlier file still has in progress waits for
//   it, then sees what that file left there; later files wait behind it.
// - Abort Process or the closed main window: runs going are ended, their
//   targets left as they were; files that have ended stay; no box or
//   question comes after it. The counter moves past every dropped file and
//   the values skipped by every file that had come up.
// - The output folder failing, or its disk full, says so once; no file
//   comes up after it, and those in progress end without a word. A run
//   that finds the disk full stops further files from coming up at once,
//   before its turn to say so has come.
#pragma once

#include "batch/job.h"
#include "batch/process_file.h"
#include "batch/tool_pool.h"

#include <deque>
#include <string>
#include <vector>

class BatchWindows {
public:
  virtual ~BatchWindows() = default;
  virtual std::string entry(int index) = 0;
  virtual Job next_job() = 0;
  virtual void waiting_for(const std::string &path) = 0;
  virtual void files_done(int count) = 0;
  virtual void let_windows_run() = 0;
  virtual bool stop_asked() = 0;
};

class DropBatch {
public:
  DropBatch(BatchWindows &windows, RunPool &pool, int files, int runs);
  void run();
  int skipped() const { return skipped_count_; }
  FileResult result(int index) const;

private:
  // One file between coming up and its report, in drop order.
  struct DropFile {
    enum State {
      asking,  // its question waits until every earlier file is reported
      waiting, // for an earlier writer of its target
      ready,   // to be started (a copy waits to be the oldest)
      running,
      ended // reported once every earlier file is
    };
    int index = 0;
    std::string path;
    FilePlan plan;
    State state = ready;
    bool resized = false; // ended: run says how, else result
    ResizerRun run;
    FileResult result = file_failed;
  };

  bool may_come_up() const;
  void come_up();
  void report_in_order();
  bool report(DropFile &f);
  void start_work(DropFile &f, bool answered);
  void start_waiting();
  void wait_for_runs();
  void follow_plan(DropFile &f);
  TargetFound target_state(const std::string &target,
                           const DropFile *self) const;
  TargetCheck check_for(const DropFile *self) const;
  void show_progress();
  bool go_on_copying();
  int in_flight() const;

  BatchWindows &windows_;
  RunPool &pool_;
  const int files_;
  const int runs_;
  std::deque<DropFile> in_progress_;
  std::vector<FileResult> results_;
  int next_ = 0;
  int skipped_count_ = 0;
  int shown_head_ = -1;
  int shown_done_ = -1;
  bool stopping_ = false;
  bool folder_stop_ = false;
  bool disk_full_seen_ = false; // by a run not yet reported
};
