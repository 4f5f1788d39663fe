// What one file's job works from: the batch's settings as the user has set
// them at the moment the file comes up. The window layer fills one from its
// controls before every file, so an edit made while the batch runs counts
// from the next file on.
//
//   Job          the values as typed: sizes and the counter start are
//                truncated and held to their ranges by the job itself.
//   JobTurn      called while the job waits for the resizer or copies a
//                long file, at least every 100 ms: the caller's windows get
//                their turn there. It returns false when the user asked to
//                stop: the running step is then ended and its target left
//                as it was.
#pragma once

#include <functional>
#include <string>

struct Job {
  std::string output_folder;
  std::string name_template;
  double width = 0;  // pixels; 0 keeps the proportions
  double height = 0; // both 0: rename only
  double sharpen = 0;
  double counter_start = 1;
  bool skip_to_free = false;
};

using JobTurn = std::function<bool()>;
