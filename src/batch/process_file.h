// One dropped file from start to end: preconditions, naming, clash handling,
// then resize or copy.
//
//   process_file(path, counter_delta, skipped_count)
//        handles the file at path; counter_delta is its index in the drop
//        plus skipped_count, which grows by every counter value skipped.
//        Failures are shown to the user; the result is only informative
//        (0 done, non-zero not done).
//   begin_drop()  called once at the start of every drop: an "Always"
//                 overwrite answer lasts until the next drop.
//   whole_number(value)
//                 a counter start as the counter uses it: truncated toward
//                 zero, held to the range of int, not a number as 0.
#pragma once

int process_file(const char *source_path, int counter_delta,
                 int &skipped_count);
void begin_drop();
int whole_number(double value);
