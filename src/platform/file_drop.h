// Files dropped on the program's windows from other programs.
//
//   DroppedFiles   one drop as the batch sees it: a handle and the three
//                  things it can be asked: how many entries, the path of
//                  entry i into a buffer of a given size (the zero included;
//                  left empty when the path does not fit, since a cut path
//                  would name some other file), and release when done.
//   install_file_drop(on_drop, may_accept, paths_of)
//                  from now on every window accepts files dragged in from
//                  other programs, wherever the pointer is, also over text
//                  fields, which never receive the dropped text. on_drop
//                  runs from the event loop after the transfer with the
//                  source has ended, so it may run a whole batch and open
//                  message boxes. Until on_drop's drop is released, further
//                  drags are shown as not accepted, and so are drags while
//                  may_accept() says no or a modal window is open. Where the
//                  system hands over text rather than paths, paths_of turns
//                  it into the drop's paths.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct DroppedFiles {
  void *handle;
  int (*count)(void *handle);
  void (*path)(void *handle, int index, char *buffer, std::size_t size);
  void (*release)(void *handle);
};

using FileDropHandler = int (*)(const DroppedFiles &drop);
using DropPredicate = std::function<bool()>;
using DroppedText = std::function<std::vector<std::string>(const char *text,
                                                           std::size_t length)>;

void install_file_drop(FileDropHandler on_drop, DropPredicate may_accept,
                       DroppedText paths_of);
