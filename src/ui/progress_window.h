// The progress window shown while a drop is processed.
//
//   build_progress_window()  creates it hidden; sets the handles below.
//   on_abort(w, data)        Abort Process: greys the button, counts a press.
//   progress_title           the window's title; the window keeps pointing
//                            at it, so it outlives every drop.
//   working_title(name, buffer, size)
//                            "Working on <name> ..." into buffer, the name
//                            cut when needed so that all fits, never inside
//                            a UTF-8 sequence.
#pragma once

#include <cstddef>

class Fl_Double_Window;
class Fl_Progress;
class Fl_Button;
class Fl_Widget;

extern Fl_Double_Window *progress_window;
extern Fl_Progress *progress_bar;
extern Fl_Button *abort_button;
extern int abort_requests; // presses of Abort Process during this drop

Fl_Double_Window *build_progress_window();
void on_abort(Fl_Widget *w, void *data);

extern char progress_title[1280];
void working_title(const char *name, char *buffer, std::size_t size);
