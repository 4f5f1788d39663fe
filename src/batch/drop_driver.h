// The batch run for one drop: every dropped file through process_file, with
// the progress window, Abort Process and the counter advance.
//
//   on_files_dropped(drop)  hides the information window, processes the
//       drop's files in order and releases the drop; returns 1.
//   dropped_path            the path of the file in progress.
//   progress_title          the progress window's title; the window keeps
//                           pointing at it, so it outlives every drop.
//   working_title(name, buffer, size)
//                           "Working on <name> ..." into buffer, the name
//                           cut when needed so that all fits, never inside
//                           a UTF-8 sequence.
#pragma once

#include "platform/file_drop.h"

#include <cstddef>

extern char dropped_path[8192];
extern char progress_title[1280];

int on_files_dropped(const DroppedFiles &drop);
void working_title(const char *name, char *buffer, std::size_t size);
