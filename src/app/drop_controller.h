// The drop intake: a drop's files handed to the drop's batch
// (batch/drop_batch.h) with the windows it needs (the main window's
// controls, the progress window, Abort Process), and the counter advance.
//
//   on_files_dropped(drop)  hides the information window, runs the drop's
//       batch and releases the drop; returns 1.
//   process_command_line(paths)
//                      the same for files named on the command line, as
//                      one drop; a name that leads to nothing is passed
//                      over like an empty drop entry.
//   batch_running()    true from the start of a drop's batch to its end.
//   dropped_path       the path of the file that came up last.
//   tool_runs_for_drop()  how many resizer runs a drop may have going at
//                      once: the environment's MARBELQUIST_TOOL_RUNS when
//                      set (1 to 1024), else what the processors and the
//                      free memory allow.
#pragma once

#include "platform/file_drop.h"

#include <string>
#include <vector>

extern char dropped_path[8192];

int on_files_dropped(const DroppedFiles &drop);
void process_command_line(const std::vector<std::string> &paths);
bool batch_running();
int tool_runs_for_drop();
