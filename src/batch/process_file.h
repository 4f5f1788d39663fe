// One dropped file from its plan to its result: preconditions, naming,
// clash handling, then the copy or the resizer run's outcome. The drop's
// batch (batch/drop_batch.h) decides when each step happens; nothing here
// waits for another file or turns the event loop.
//
//   plan_file(job, path, counter_delta, skipped_count, check)
//        preconditions, name, counter and clash rules for the file at path
//        with the settings in job. counter_delta is its index in the drop
//        plus skipped_count, which grows by every counter value skipped.
//        What the plan has to say (a failed precondition, a name too long)
//        is held in plan.boxes, not shown: the batch shows it once every
//        earlier file has shown its own. plan.step says what comes next:
//          PlanStep::work          target (and command) settled;
//          PlanStep::failed        nothing to do, plan.boxes say why;
//          PlanStep::ask_overwrite the target is there: ask_overwrite(plan)
//                                  when every earlier file is reported;
//          PlanStep::wait_for_writer  an earlier file of the drop has the
//                                  same target and has not ended: plan_again
//                                  once it has.
//        check tells whether a target is TargetFound::free, ::taken, or
//        ::pending (an earlier file still writes it); without one, the file
//        system is asked.
//        A target found free is created new only: when another program
//        takes the name before the copy or the tool has written it, that
//        file stays and the clash rules (the question, or the next free
//        counter value) apply as if it had been there from the start.
//   plan_again(plan, skipped_count, check)
//        after wait_for_writer: the same name looked at again.
//   plan_after_taken(plan, skipped_count, check)
//        the work found plan's target taken as it was written: the clash
//        rules again for that name, as if it had been there from the start.
//   ask_overwrite(plan)   the overwrite question (not asked once an earlier
//        "Always" has switched the check off); then PlanStep::work or
//        PlanStep::failed (the user said No: nothing shown).
//   copy_planned(plan, while_copying)   the copy of a rename-only plan.
//        Failures are shown; target_taken when the name was taken as it was
//        written (nothing shown).
//   resize_outcome(plan, run)  a finished resizer run of plan as a file
//        result, its failure box shown.
//   File results: file_done, file_failed, file_stopped (the user asked to
//        stop), folder_failed: the file failed and the output folder itself
//        cannot take files (gone, read-only, full), so the next ones would
//        too; folder_full: the disk or the quota ran out while the file was
//        written, which nothing has said yet (the caller says it once: the
//        failed file has freed its space again, so the next would only fail
//        the same way); target_taken: see plan_after_taken.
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

#include "batch/file_copy.h"
#include "batch/job.h"
#include "batch/messages.h"
#include "batch/resizer.h"

#include <functional>
#include <string>
#include <vector>

enum FileResult {
  file_done = 0,
  file_failed,
  file_stopped,
  folder_failed,
  folder_full,
  target_taken
};

enum class PlanStep { work, failed, ask_overwrite, wait_for_writer };

enum class TargetFound { free, taken, pending };

struct FilePlan {
  PlanStep step = PlanStep::failed;
  Job job; // as read when the file came up
  bool rename_only = false;
  bool must_be_new = false; // found free: created new only
  int counter_delta = 0;
  int skips_left = 0;
  std::string source;
  std::string folder;
  std::string name;
  std::string target;
  ResizerCommand cmd;         // resize mode only
  std::vector<HeldBox> boxes; // said by the plan, shown in drop order
};

using TargetCheck = std::function<TargetFound(const std::string &target)>;

FilePlan plan_file(const Job &job, const char *source_path, int counter_delta,
                   int &skipped_count, const TargetCheck &check = nullptr);
void plan_again(FilePlan &plan, int &skipped_count,
                const TargetCheck &check = nullptr);
void plan_after_taken(FilePlan &plan, int &skipped_count,
                      const TargetCheck &check = nullptr);
void ask_overwrite(FilePlan &plan);
FileResult copy_planned(const FilePlan &plan,
                        const WhileCopying &while_copying);
FileResult resize_outcome(const FilePlan &plan, const ResizerRun &run);
void begin_drop();
int whole_number(double value);
int next_counter_start(double start, int files, int skipped);
