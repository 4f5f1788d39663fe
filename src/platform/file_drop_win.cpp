#include "platform/file_drop.h"

#include <windows.h>

#include <shellapi.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <string>
#include <utility>
#include <vector>

// Files arrive as WM_DROPFILES, the shell's drop message, which carries
// paths rather than text. FLTK registers an OLE drop target on each of its
// windows, which would hand the paths as text to the widget under the
// pointer; so every window of the program has that target revoked and takes
// the shell's drops instead, and the message is seen by a system handler
// before FLTK's own window procedure.

namespace {

FileDropHandler drop_handler = nullptr;
DropPredicate accepting;

// From the drop's arrival until the batch releases it: a further drop would
// change the running batch's state under it.
bool drop_in_progress = false;

// A window property: this window takes the shell's drops. It lives and
// dies with the window, also when FLTK makes a new one for a window shown
// again.
const char *const drop_state = "marbelquist.drop";

// A modal window (a message box) holds the program's attention; a batch
// started under it would run inside its loop.
bool may_take_drop() {
  return !drop_in_progress && !Fl::modal() && (!accepting || accepting());
}

void release(void *handle) {
  delete static_cast<PathListDrop *>(handle);
  drop_in_progress = false;
}

// Runs from the event loop after the message has been handled, so the batch
// may open message boxes.
void deliver(void *handle) {
  DroppedFiles drop{handle, path_list_count, path_list_path, release};
  if (drop_handler)
    drop_handler(drop);
  else
    release(handle);
}

// Every shown window takes the shell's drops instead of FLTK's OLE ones,
// once, when first seen. It keeps taking them while drops are refused:
// turning WS_EX_ACCEPTFILES off and on around a batch loses the next posted
// message under wine, so a refused drop is answered by ignoring it instead.
void prepare_windows() {
  for (Fl_Window *w = Fl::first_window(); w; w = Fl::next_window(w)) {
    HWND hwnd = fl_xid(w);
    if (!hwnd || GetPropA(hwnd, drop_state))
      continue;
    RevokeDragDrop(hwnd);
    DragAcceptFiles(hwnd, TRUE);
    SetPropA(hwnd, drop_state, reinterpret_cast<HANDLE>(1));
  }
}

std::vector<std::string> dropped_paths(HDROP drop) {
  std::vector<std::string> paths;
  UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    UINT length = DragQueryFileA(drop, i, nullptr, 0);
    std::string path(length + 1, '\0');
    UINT got = DragQueryFileA(drop, i, &path[0], length + 1);
    path.resize(got);
    if (!path.empty())
      paths.push_back(path);
  }
  return paths;
}

int system_event(void *event, void *) {
  const MSG *msg = static_cast<const MSG *>(event);
  prepare_windows();
  if (msg->message != WM_DROPFILES)
    return 0;
  HDROP drop = reinterpret_cast<HDROP>(msg->wParam);
  if (!may_take_drop()) {
    DragFinish(drop);
    return 1;
  }
  drop_in_progress = true;
  auto *taken = new PathListDrop;
  taken->paths = dropped_paths(drop);
  DragFinish(drop);
  Fl::add_timeout(0, deliver, taken);
  return 1;
}

} // namespace

void install_file_drop(FileDropHandler on_drop, DropPredicate may_accept,
                       DroppedText) {
  drop_handler = on_drop;
  accepting = std::move(may_accept);
  static bool installed = false;
  if (!installed) {
    installed = true;
    Fl::add_system_handler(system_event, nullptr);
  }
}
