// What the tool takes from its environment, read here and nowhere else; its
// command line stays the four arguments.
//
//   PIXELGRIND_NEW_TARGET=1   the target is to be created new: when its name
//                             is taken by the time the file is written,
//                             nothing is replaced and the run ends with
//                             exit 6 (kTargetTaken).
#pragma once

namespace pg {

struct Environment {
  bool new_target = false;
};

Environment read_environment();

} // namespace pg
