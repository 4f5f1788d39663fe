// One dropped file from start to end: preconditions, naming, clash handling,
// then resize or copy.
//
//   process_file(job, path, counter_delta, skipped_count, turn)
//        handles the file at path with the settings in job; counter_delta is
//        its index in the drop plus skipped_count, which grows by every
//        counter value skipped. turn is given to the resizer's wait and to a
//        long copy (see JobTurn). Failures are shown to the user. Returns
//        file_done, file_failed, file_stopped (turn said stop),
//        folder_failed: the file failed and the output folder itself cannot
//        take files (gone, read-only, full), so the next ones would too; or
//        folder_full: the disk or the quota ran out while the file was
//        written, which nothing has said yet (the caller says it once: the
//        failed file has freed its space again, so the next would only fail
//        the same way).
//        A target found free is created new only: when another program
//        takes the name before the copy or the tool has written it, that
//        file stays and the clash rules (the question, or the next free
//        counter value) apply as if it had been there from the start.
//   plan_file(job, path, counter_delta, skipped_count, check)
//        the deciding half of process_file: preconditions, name, counter,
//        clash rules and their question, every message of those. The plan's
//        result is file_done when there is work to do (target, command),
//        otherwise file_failed (already reported), or file_stopped when
//        check said stop. check tells whether a target is taken (1), free
//        (0), or that the batch is stopping (-1); without one, the file
//        system is asked.
//   replan_taken(plan, skipped_count, check)
//        the work found plan's target taken: the clash rules again for that
//        name, as if it had been there from the start; plan as plan_file
//        leaves it.
//   work_file(plan, turn)
//        the working half: the copy, or the resizer run waited for here.
//        Failures are shown as process_file shows them; target_taken when
//        the name was taken as it was written (nothing shown).
//   copy_planned(plan, turn)   the copy of a rename-only plan.
//   resize_outcome(plan, run)  a finished resizer run of plan as a file
//        result, its failure box shown.
//   begin_drop()  called once at the start of every drop: an "Always"
//                 overwrite answer lasts until the next drop.
//   whole_number(value)
//                 a counter start as the counter uses it: truncated toward
//                 zero, held to the range of int, not a number as 0.
//   next_counter_start(start, files, skipped)
//                 the counter start after a drop of files that skipped that
//                 many values: every dropped file uses up its number. Held
//                 to the range of int, like every counter value.
#pragma once

#include "batch/job.h"
#include "batch/resizer.h"

#include <functional>
#include <string>

enum FileResult {
  file_done = 0,
  file_failed,
  file_stopped,
  folder_failed,
  folder_full,
  target_taken // work only: see replan_taken
};

struct FilePlan {
  int result = file_failed;
  Job job; // as read when the file came up
  bool rename_only = false;
  bool must_be_new = false; // found free: created new only
  int counter_delta = 0;
  int skips_left = 0;
  std::string source;
  std::string folder;
  std::string name;
  std::string target;
  ResizerCommand cmd; // resize mode only
};

using TargetCheck = std::function<int(const std::string &target)>;

FilePlan plan_file(const Job &job, const char *source_path, int counter_delta,
                   int &skipped_count, const TargetCheck &check = nullptr);
void replan_taken(FilePlan &plan, int &skipped_count,
                  const TargetCheck &check = nullptr);
int work_file(const FilePlan &plan, const JobTurn &turn);
int copy_planned(const FilePlan &plan, const JobTurn &turn);
int resize_outcome(const FilePlan &plan, const ResizerRun &run);
int process_file(const Job &job, const char *source_path, int counter_delta,
                 int &skipped_count, const JobTurn &turn = nullptr);
void begin_drop();
int whole_number(double value);
int next_counter_start(double start, int files, int skipped);
