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
//                  system hands over the drop's own text (an XDND
//                  text/uri-list), paths_of turns it into the drop's paths;
//                  where the toolkit has decoded it already (Wayland), the
//                  service reads the paths itself.
//   PathListDrop, path_list_count, path_list_path
//                  a drop's services over a list of paths.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

struct DroppedFiles {
  void *handle;
  int (*count)(void *handle);
  void (*path)(void *handle, int index, char *buffer, std::size_t size);
  void (*release)(void *handle);
};

// A drop held as a list of paths, as the system hands some over; handle is
// a PathListDrop. A path that does not fit the buffer comes back empty.
struct PathListDrop {
  std::vector<std::string> paths;
};
inline int path_list_count(void *handle) {
  return static_cast<int>(static_cast<PathListDrop *>(handle)->paths.size());
}
inline void path_list_path(void *handle, int index, char *buffer,
                           std::size_t size) {
  if (size == 0)
    return;
  buffer[0] = '\0';
  const auto &paths = static_cast<PathListDrop *>(handle)->paths;
  if (index < 0 || static_cast<std::size_t>(index) >= paths.size())
    return;
  const std::string &p = paths[static_cast<std::size_t>(index)];
  if (p.size() < size)
    std::memcpy(buffer, p.c_str(), p.size() + 1);
}

using FileDropHandler = int (*)(const DroppedFiles &drop);
using DropPredicate = std::function<bool()>;
using DroppedText = std::function<std::vector<std::string>(const char *text,
                                                           std::size_t length)>;

void install_file_drop(FileDropHandler on_drop, DropPredicate may_accept,
                       DroppedText paths_of);
