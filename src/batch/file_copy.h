// Rename-only mode: the dropped file copied byte for byte under its new name.
//
//   copy_file(source, target, while_copying, must_be_new)
//        copy_done when target holds a complete copy, or when target is the
//        source file itself (left as it is). Otherwise whatever was at
//        target is untouched (the copy is made beside it, nameless, and
//        takes target's name only when whole), and:
//          copy_failed     one warning has been shown, or the copy was
//                          stopped (while_copying returned false);
//          copy_taken      with must_be_new, something had target's name
//                          or took it before the copy could: nothing shown;
//          copy_disk_full  the disk or the quota of target's folder is
//                          full: nothing shown, the caller says so once.
//        while_copying, when given, runs between the chunks of a long copy,
//        so that the windows stay alive; it returns false to stop. With
//        must_be_new an existing file is never replaced.
#pragma once

#include <functional>

using WhileCopying = std::function<bool()>;

enum CopyResult { copy_done = 0, copy_failed, copy_taken, copy_disk_full };

CopyResult copy_file(const char *source_path, const char *target_path,
                     const WhileCopying &while_copying = nullptr,
                     bool must_be_new = false);
