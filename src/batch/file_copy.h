// Rename-only mode: the dropped file copied byte for byte under its new name.
//
//   copy_file(source, target, turn)
//        0 when target holds a complete copy, or when target is the source
//        file itself (left as it is). Otherwise one warning has been shown,
//        or the copy was stopped (turn returned false), and whatever was at
//        target is untouched: the copy is made beside it, nameless, and
//        takes target's name only when whole. turn, when given, runs
//        between the chunks of a long copy, so that the windows stay alive;
//        it returns false to stop.
#pragma once

#include <functional>

using CopyTurn = std::function<bool()>;

int copy_file(const char *source_path, const char *target_path,
              const CopyTurn &turn = nullptr);
