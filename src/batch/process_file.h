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

enum FileResult {
  file_done = 0,
  file_failed,
  file_stopped,
  folder_failed,
  folder_full
};

int process_file(const Job &job, const char *source_path, int counter_delta,
                 int &skipped_count, const JobTurn &turn = nullptr);
void begin_drop();
int whole_number(double value);
int next_counter_start(double start, int files, int skipped);
