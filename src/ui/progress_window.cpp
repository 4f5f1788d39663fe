#include "ui/progress_window.h"

#include "platform/text.h"

#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Progress.H>

#include <cstdio>
#include <cstring>

Fl_Double_Window *progress_window = nullptr;
Fl_Progress *progress_bar = nullptr;
Fl_Button *abort_button = nullptr;
int abort_requests = 0;
char progress_title[1280];

Fl_Double_Window *build_progress_window() {
  // The title is replaced by the file name before the window is first shown.
  progress_window = new Fl_Double_Window(306, 86, "Resizing images...");
  progress_bar = new Fl_Progress(20, 20, 265, 25);
  abort_button = new Fl_Button(99, 55, 110, 20, "Abort Process");
  abort_button->callback(on_abort);
  abort_button->box(FL_PLASTIC_THIN_DOWN_BOX);
  abort_button->selection_color(FL_RED);
  progress_bar->selection_color(FL_GREEN);
  progress_window->end();
  return progress_window;
}

// The file in progress always runs to its end; the driver looks at the
// count between files.
void on_abort(Fl_Widget *, void *) {
  abort_button->deactivate();
  ++abort_requests;
}

void working_title(const char *name, char *buffer, std::size_t size) {
  static const char before[] = "Working on ";
  static const char after[] = " ...";
  const std::size_t fixed = sizeof before - 1 + sizeof after - 1;
  if (size == 0)
    return;
  if (size <= fixed) {
    buffer[0] = '\0';
    return;
  }
  std::size_t room = size - 1 - fixed;
  const std::size_t len = utf8_cut(name, std::strlen(name), room);
  std::snprintf(buffer, size, "%s%.*s%s", before, static_cast<int>(len), name,
                after);
}
