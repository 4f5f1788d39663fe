// The information window shown at start, with its bouncing title.
//
//   build_info_window()        creates it hidden; sets the handles below.
//   on_continue(w, data)       hides it.
//   on_visit_webpage(w, data)  opens the product web page; failures silent.
//   animate_title(data)        one tick of the title animation; re-arms
//                              itself while the window is shown.
#pragma once

class Fl_Double_Window;
class Fl_Box;
class Fl_Widget;

extern Fl_Double_Window *info_window;
extern Fl_Box *info_title;
extern Fl_Box *info_title_shadow;

Fl_Double_Window *build_info_window();
void on_continue(Fl_Widget *w, void *data);
void on_visit_webpage(Fl_Widget *w, void *data);
void animate_title(void *data);
