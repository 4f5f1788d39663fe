// Before the FLTK and X11 headers: X11 defines a macro None that breaks gtest.
#include <gtest/gtest.h>

#include "ui/info_window.h"
#include "ui/main_window.h"
#include "ui/program_fonts.h"
#include "ui/progress_window.h"
#ifdef _WIN32
#include "platform/program_faces.h"
#else
#include "unit/support/x_display.h"
#endif

#include <FL/Fl.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Scrollbar.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/fl_draw.H>
#include <FL/platform.H>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Every label of the three windows, measured in the program's fonts, against
// the room the layout gives it: nothing cut off at a window edge, nothing
// running into a field, a button or another text.
namespace {

struct Rect {
  int x, y, w, h;
  bool overlaps(const Rect &o, int gap) const {
    return x < o.x + o.w + gap && o.x < x + w + gap && y < o.y + o.h + gap &&
           o.y < y + h + gap;
  }
  bool inside(const Rect &o) const {
    return x >= o.x && y >= o.y && x + w <= o.x + o.w && y + h <= o.y + o.h;
  }
};

std::ostream &operator<<(std::ostream &out, const Rect &r) {
  return out << r.w << "x" << r.h << "+" << r.x << "+" << r.y;
}

struct PlacedLabel {
  const Fl_Widget *widget;
  Rect text;    // where the text is drawn
  Rect room;    // where it belongs
  bool outside; // beside its widget rather than on it
};

// Where the toolkit draws a widget's label, as its drawing code lays it out:
// an outside label to the left of its widget ends 3 pixels before it and may
// reach back to the window's edge; an inside one is placed in the widget's
// box, after the check mark for a check button. Across, the text takes its
// advance width; up and down, the ink of its glyphs: the line box also holds
// the face's line gap, which is drawn as nothing and may overhang the room.
PlacedLabel place_label(const Fl_Widget *w) {
  fl_font(w->labelfont(), w->labelsize());
  int lw = 0, lh = 0;
  fl_measure(w->label(), lw, lh);
  int ink_dx = 0, ink_dy = 0, ink_w = 0, ink_h = 0;
  fl_text_extents(w->label(), ink_dx, ink_dy, ink_w, ink_h);
  const Fl_Align align = w->align();
  Rect room;
  const bool outside = (align & 15) && !(align & FL_ALIGN_INSIDE);
  if (outside) {
    // Only outside-left labels are used by the program.
    EXPECT_TRUE(align & FL_ALIGN_LEFT) << w->label();
    room = Rect{0, w->y(), w->x() - 3, w->h()};
  } else {
    room = Rect{w->x() + Fl::box_dx(w->box()), w->y() + Fl::box_dy(w->box()),
                w->w() - Fl::box_dw(w->box()), w->h() - Fl::box_dh(w->box())};
    if (dynamic_cast<const Fl_Check_Button *>(w)) {
      const int mark = 2 + w->labelsize() + 2;
      room.x += mark;
      room.w -= mark;
    }
  }
  // The line box is centred in the room, and the text sits on its baseline.
  const int baseline = room.y + (room.h - lh) / 2 + fl_height() - fl_descent();
  Rect text{0, baseline + ink_dy, lw, ink_h};
  if (align & FL_ALIGN_LEFT && align & FL_ALIGN_INSIDE)
    text.x = room.x;
  else if (align & FL_ALIGN_LEFT) // outside: flush right against the widget
    text.x = room.x + room.w - lw;
  else
    text.x = room.x + (room.w - lw) / 2;
  return PlacedLabel{w, text, room, outside};
}

// Widgets that draw a frame or a face of their own, which a text must keep
// clear of.
bool has_face(const Fl_Widget *w) { return w->box() != FL_NO_BOX; }

void expect_labels_fit(Fl_Window *win) {
  std::vector<PlacedLabel> labels;
  for (int i = 0; i < win->children(); ++i) {
    const Fl_Widget *w = win->child(i);
    if (w->label() && *w->label() && w->labeltype() != FL_NO_LABEL)
      labels.push_back(place_label(w));
  }
  ASSERT_FALSE(labels.empty());
  const Rect window{0, 0, win->w(), win->h()};
  for (const PlacedLabel &l : labels) {
    SCOPED_TRACE(l.widget->label());
    // A text on no face of its own may reach past its widget where
    // nothing else is; the checks below see to that.
    if (l.outside || has_face(l.widget)) {
      EXPECT_TRUE(l.text.inside(l.room)) << l.text << " in " << l.room;
    }
    EXPECT_TRUE(l.text.inside(window)) << l.text;
    for (int i = 0; i < win->children(); ++i) {
      const Fl_Widget *other = win->child(i);
      if (other == l.widget || !has_face(other))
        continue;
      Rect face{other->x(), other->y(), other->w(), other->h()};
      // 3 pixels: what the toolkit leaves between a field and its label.
      EXPECT_FALSE(l.text.overlaps(face, 3))
          << l.text << " runs into the widget at " << face;
    }
    for (const PlacedLabel &o : labels) {
      // The embossed titles are a text and its one-pixel-off copy.
      if (o.widget == l.widget ||
          std::string(o.widget->label()) == l.widget->label())
        continue;
      EXPECT_FALSE(l.text.overlaps(o.text, 1))
          << l.text << " runs into '" << o.widget->label() << "' at " << o.text;
    }
  }
}

Fl_Text_Display *text_display_of(Fl_Window *win) {
  for (int i = 0; i < win->children(); ++i)
    if (auto *d = dynamic_cast<Fl_Text_Display *>(win->child(i)))
      return d;
  return nullptr;
}

#ifdef _WIN32
// Windows draws on its own screen, which the wine test run provides; which
// faces the system had goes into the test's log.
bool use_test_display() {
  static bool told = false;
  if (!told) {
    const ProgramFaces faces = program_faces();
    std::printf("faces: %s, %s\n", faces.sans.c_str(), faces.mono.c_str());
    told = true;
  }
  return true;
}
#endif

} // namespace

// Every check runs at the scales a desktop commonly sets: text is laid out
// in the scaled face, whose hinting may round differently from the unscaled
// one.
class TextFit : public ::testing::TestWithParam<float> {
protected:
  void SetUp() override {
    ASSERT_TRUE(use_test_display());
    fl_open_display();
    Fl::screen_scale(0, GetParam());
    apply_program_fonts();
  }
  void TearDown() override { Fl::screen_scale(0, 1.0f); }
};

INSTANTIATE_TEST_SUITE_P(Scales, TextFit, ::testing::Values(1.0f, 1.5f, 2.0f),
                         [](const ::testing::TestParamInfo<float> &info) {
                           return "x" + std::to_string(static_cast<int>(
                                            info.param * 100 + 0.5f));
                         });

TEST_P(TextFit, EveryLabelFitsItsPlace) {
  if (!main_window)
    build_main_window();
  if (!progress_window)
    build_progress_window();
  build_info_window();
  // The window goes first: the display lets go of its buffer then.
  std::unique_ptr<Fl_Text_Buffer> buffer(
      text_display_of(info_window)->buffer());
  std::unique_ptr<Fl_Double_Window> info(info_window);

  for (Fl_Window *win : {static_cast<Fl_Window *>(main_window),
                         static_cast<Fl_Window *>(progress_window),
                         static_cast<Fl_Window *>(info_window)}) {
    SCOPED_TRACE(win->label());
    expect_labels_fit(win);
  }
  info_window = nullptr;
}

// The information text is read whole, without scrolling: no scroll bar, and
// every line, the licence line last, drawn inside the display's frame.
TEST_P(TextFit, InformationTextNeedsNoScrolling) {
  build_info_window();
  Fl_Text_Display *display = text_display_of(info_window);
  ASSERT_NE(display, nullptr);
  std::unique_ptr<Fl_Text_Buffer> buffer(display->buffer());
  std::unique_ptr<Fl_Double_Window> owner(info_window);

  info_window->show();
  info_window->wait_for_expose();
  // The display lays its text out when it is first drawn.
  Fl::flush();

  for (int i = 0; i < display->children(); ++i)
    if (dynamic_cast<Fl_Scrollbar *>(display->child(i))) {
      EXPECT_FALSE(display->child(i)->visible()) << "a scroll bar is shown";
    }

  const Rect inner{display->x() + Fl::box_dx(display->box()),
                   display->y() + Fl::box_dy(display->box()),
                   display->w() - Fl::box_dw(display->box()),
                   display->h() - Fl::box_dh(display->box())};
  fl_font(display->textfont(), display->textsize());
  const int line_height = fl_height();
  int lines = 0;
  std::string last_line;
  for (int start = 0; start < buffer->length();
       start = buffer->line_end(start) + 1) {
    const int end = buffer->line_end(start);
    char *text = buffer->text_range(start, end);
    last_line = text;
    std::free(text);
    SCOPED_TRACE(last_line);
    int x = 0, y = 0;
    ASSERT_TRUE(display->position_to_xy(end, &x, &y)) << "line not shown";
    EXPECT_LE(x, inner.x + inner.w) << "line cut at the right";
    EXPECT_LE(y + line_height, inner.y + inner.h) << "line cut at the bottom";
    ++lines;
  }
  EXPECT_EQ(lines, 11);
  info_window->hide();
  info_window = nullptr;
}
