// What one file's job works from: the batch's settings as the user has set
// them at the moment the file comes up. The window layer fills one from its
// controls before every file, so an edit made while the batch runs counts
// from the next file on.
//
//   Job          the values as typed: sizes and the counter start are
//                truncated and held to their ranges by the job itself.
#pragma once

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
