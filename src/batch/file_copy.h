// Rename-only mode: the dropped file copied byte for byte under its new name.
//
//   copy_file(source, target)  0 when target holds a complete copy, or when
//        target is the source file itself (left as it is). Otherwise one
//        warning has been shown, and whatever was at target is untouched:
//        the copy is written beside it and takes its name only when whole.
#pragma once

int copy_file(const char *source_path, const char *target_path);
