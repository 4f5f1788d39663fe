#include "platform/file_drop.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Widget.H>
#include <FL/platform.H>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

// FLTK hands the text of a drop (XDND under X11, the data device under
// Wayland) to the widget under the pointer as FL_PASTE, and a text field
// there pastes it into itself. So the drag is taken over before any widget
// sees it: the dispatch hook accepts drags from other programs for the whole
// window, and on the drop puts one hidden receiver under the pointer, whose
// FL_PASTE is the dropped text.

namespace {

FileDropHandler drop_handler = nullptr;
DropPredicate accepting;
DroppedText text_to_paths;

// From the dropped text's arrival until the batch releases the drop: a
// further drop would change the running batch's state under it.
bool drop_in_progress = false;

// The drag now over one of our windows comes from another program and was
// taken by the hook; while true, no widget sees its events.
bool outside_drag = false;
bool accepted = false;

// A modal window (a message box, FLTK's own folder chooser) holds the
// program's attention; a batch started under it would run inside its loop.
bool may_take_drop() {
  return !drop_in_progress && !Fl::modal() && (!accepting || accepting());
}

// Under Wayland the toolkit has already turned a text/uri-list into paths:
// percent-decoded, "file://" cut off, one per line. What is left that is not
// an absolute path was some other kind of URI.
bool toolkit_decodes_uri_lists() {
#if defined(FLTK_USE_WAYLAND) && FLTK_USE_WAYLAND
  return fl_wl_display() != nullptr;
#else
  return false;
#endif
}

std::vector<std::string> decoded_paths(const char *text, std::size_t size) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < size) {
    const char *end = static_cast<const char *>(
        std::memchr(text + start, '\n', size - start));
    std::size_t stop = end ? static_cast<std::size_t>(end - text) : size;
    std::string line(text + start, stop - start);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (!line.empty() && line[0] == '/')
      paths.push_back(line);
    start = stop + 1;
  }
  return paths;
}

void release(void *handle) {
  delete static_cast<PathListDrop *>(handle);
  drop_in_progress = false;
}

// Runs from the event loop, after FL_PASTE has returned and FLTK has told
// the source that the drop is finished: the batch may open message boxes,
// which must not happen in the middle of the transfer.
void deliver(void *handle) {
  DroppedFiles drop{handle, path_list_count, path_list_path, release};
  if (drop_handler)
    drop_handler(drop);
  else
    release(handle);
}

class DropReceiver : public Fl_Widget {
public:
  DropReceiver() : Fl_Widget(0, 0, 0, 0) {}
  void draw() override {}
  int handle(int event) override {
    if (event != FL_PASTE)
      return 0;
    if (drop_in_progress)
      return 1;
    drop_in_progress = true;
    const char *text = Fl::event_text();
    int length = Fl::event_length();
    const std::size_t size =
        text && length > 0 ? static_cast<std::size_t>(length) : 0;
    auto *drop = new PathListDrop;
    if (toolkit_decodes_uri_lists())
      drop->paths = decoded_paths(text, size);
    else if (text_to_paths)
      drop->paths = text_to_paths(text, size);
    Fl::add_timeout(0, deliver, drop);
    return 1;
  }
};

DropReceiver *receiver = nullptr;

int dispatch(int event, Fl_Window *window) {
  switch (event) {
  case FL_DND_ENTER:
  case FL_DND_DRAG:
    // A button of ours held down: a text drag inside the program, which the
    // widgets handle as usual.
    outside_drag = !(Fl::event_state() & FL_BUTTONS);
    if (!outside_drag)
      break;
    accepted = may_take_drop();
    return accepted ? 1 : 0;
  case FL_DND_LEAVE:
    if (!outside_drag)
      break;
    outside_drag = accepted = false;
    return 1;
  case FL_DND_RELEASE: {
    if (!outside_drag)
      break;
    bool take = accepted && may_take_drop();
    outside_drag = accepted = false;
    if (!take)
      return 0;
    Fl::belowmouse(receiver);
    return Fl::belowmouse() == receiver ? 1 : 0;
  }
  default:
    break;
  }
  return Fl::handle_(event, window);
}

} // namespace

void install_file_drop(FileDropHandler on_drop, DropPredicate may_accept,
                       DroppedText paths_of) {
  drop_handler = on_drop;
  accepting = std::move(may_accept);
  text_to_paths = std::move(paths_of);
  if (!receiver) {
    // In no group, never shown: it exists only to be FLTK's paste target.
    Fl_Group *current = Fl_Group::current();
    Fl_Group::current(nullptr);
    receiver = new DropReceiver;
    Fl_Group::current(current);
    receiver->clear_visible();
  }
  Fl::event_dispatch(dispatch);
}
