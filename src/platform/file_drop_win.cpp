#include "platform/file_drop.h"

// The shell hands the names as UTF-16 (Explorer's blocks are wide; an
// ANSI block is widened by the system); the program's paths are UTF-8.
#include "platform/long_path_win.h"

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

void prepare_later(void *);

void release(void *handle) {
  delete static_cast<PathListDrop *>(handle);
  drop_in_progress = false;
  // Once the batch that released it has returned to the loop.
  Fl::remove_timeout(prepare_later);
  Fl::add_timeout(0, prepare_later);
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
// once, when first seen. While drops are refused (a batch runs, a message
// box is open) the windows say so to the shell: it shows a drag over them
// as not accepted, as the X11 build does, instead of letting the user drop
// files that would be lost. Kept in step on every message the program
// gets, once more after each release and, while drops are refused, a few
// times a second: the end of a batch that no drop started (files from the
// command line) comes with no message, nor does a drag from another
// program, which holds the pointer.
void prepare_windows() {
  const bool open = may_take_drop();
  for (Fl_Window *w = Fl::first_window(); w; w = Fl::next_window(w)) {
    HWND hwnd = fl_xid(w);
    if (!hwnd)
      continue;
    if (!GetPropA(hwnd, drop_state)) {
      RevokeDragDrop(hwnd);
      SetPropA(hwnd, drop_state, reinterpret_cast<HANDLE>(1));
    }
    const bool taking =
        (GetWindowLongPtrA(hwnd, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) != 0;
    if (taking != open)
      DragAcceptFiles(hwnd, open ? TRUE : FALSE);
  }
  if (!open && !Fl::has_timeout(prepare_later))
    Fl::add_timeout(0.2, prepare_later);
}

void prepare_later(void *) { prepare_windows(); }

std::vector<std::string> dropped_paths(HDROP drop) {
  std::vector<std::string> paths;
  UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    UINT length = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring path(length + 1, L'\0');
    UINT got = DragQueryFileW(drop, i, &path[0], length + 1);
    path.resize(got);
    if (!path.empty())
      paths.push_back(utf8(path));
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
    // Only a drop that was under way as the batch started gets here.
    DragFinish(drop);
    MessageBeep(MB_ICONWARNING);
    return 1;
  }
  drop_in_progress = true;
  prepare_windows();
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
