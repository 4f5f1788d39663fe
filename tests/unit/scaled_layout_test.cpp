// Before the FLTK and X11 headers: X11 defines a macro None that breaks gtest.
#include <gtest/gtest.h>

#include "ui/info_window.h"
#include "ui/main_window.h"
#include "ui/program_fonts.h"
#include "ui/progress_window.h"
#include "unit/support/x_display.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Image_Surface.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/platform.H>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

// The windows drawn as the desktop's scale asks, in device pixels: each
// label is found by what it puts on the screen (the window drawn with and
// without it), so the check sees the faces, hinting and rounding the toolkit
// really uses. At scale 2 every label's ink must be its scale-1 ink doubled
// to the pixel, inside its place; the drawings land in the test output.
namespace {

struct Box {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1; // inclusive; empty when x1 < x0
  bool empty() const { return x1 < x0; }
  void add(int x, int y) {
    if (empty()) {
      x0 = x1 = x;
      y0 = y1 = y;
      return;
    }
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  }
};

std::ostream &operator<<(std::ostream &out, const Box &b) {
  return out << "[" << b.x0 << "," << b.y0 << " .. " << b.x1 << "," << b.y1
             << "]";
}

struct Drawing {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
};

// The window drawn off screen at the current scale, pixel for pixel as on
// the screen (where it must be shown: a hidden window draws nothing).
Drawing draw_window(Fl_Window *win) {
  if (!win->shown()) {
    win->show();
    win->wait_for_expose();
  }
  Fl_Image_Surface surface(win->w(), win->h(), 1);
  Fl_Surface_Device::push_current(&surface);
  surface.draw(win, 0, 0);
  std::unique_ptr<Fl_RGB_Image> image(surface.image());
  Fl_Surface_Device::pop_current();
  Drawing d;
  d.w = image->data_w();
  d.h = image->data_h();
  const int depth = image->d();
  const int line = image->ld() ? image->ld() : d.w * depth;
  const auto *data = reinterpret_cast<const unsigned char *>(image->data()[0]);
  d.rgb.resize(static_cast<std::size_t>(d.w) * d.h * 3);
  for (int y = 0; y < d.h; ++y)
    for (int x = 0; x < d.w; ++x)
      for (int c = 0; c < 3; ++c)
        d.rgb[(static_cast<std::size_t>(y) * d.w + x) * 3 + c] =
            data[y * line + x * depth + c];
  return d;
}

// Where two drawings differ clearly: the faint edge pixels of antialiased
// glyphs are left out, as they come and go with sub-pixel placement.
Box difference(const Drawing &a, const Drawing &b) {
  Box box;
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x)
      for (int c = 0; c < 3; ++c) {
        const std::size_t i = (static_cast<std::size_t>(y) * a.w + x) * 3 + c;
        if (std::abs(a.rgb[i] - b.rgb[i]) > 64) {
          box.add(x, y);
          break;
        }
      }
  return box;
}

// What one widget puts on the screen: its label's ink, and its face (frame
// and background) drawn without any label.
struct Drawn {
  const Fl_Widget *widget;
  Box ink;  // empty for a widget without a label
  Box face; // empty for a frameless one
};

// An embossed text is a white copy under the black one, one pixel off: only
// the top copy is read, the white one shows only as an edge.
bool covered_by_a_copy(Fl_Window *win, int index) {
  const Fl_Widget *w = win->child(index);
  for (int i = index + 1; i < win->children(); ++i)
    if (win->child(i)->label() &&
        std::string(win->child(i)->label()) == std::string(w->label()))
      return true;
  return false;
}

bool has_label(const Fl_Widget *w) {
  return w->label() && *w->label() && w->labeltype() != FL_NO_LABEL;
}

std::vector<Drawn> what_each_widget_draws(Fl_Window *win, Drawing *whole) {
  *whole = draw_window(win);
  std::vector<Drawn> drawn;
  std::vector<Fl_Labeltype> types;
  for (int i = 0; i < win->children(); ++i) {
    Fl_Widget *w = win->child(i);
    Drawn d{w, Box{}, Box{}};
    types.push_back(w->labeltype());
    if (has_label(w) && !covered_by_a_copy(win, i)) {
      w->labeltype(FL_NO_LABEL);
      d.ink = difference(*whole, draw_window(win));
      w->labeltype(types.back());
    }
    drawn.push_back(d);
  }
  // Faces: the window without any label, then without the one widget.
  for (int i = 0; i < win->children(); ++i)
    win->child(i)->labeltype(FL_NO_LABEL);
  const Drawing blank = draw_window(win);
  for (int i = 0; i < win->children(); ++i) {
    Fl_Widget *w = win->child(i);
    if (w->box() == FL_NO_BOX)
      continue;
    w->hide();
    drawn[i].face = difference(blank, draw_window(win));
    w->show();
  }
  for (int i = 0; i < win->children(); ++i)
    win->child(i)->labeltype(types[i]);
  return drawn;
}

std::string output_folder() {
  std::string dir = MQ_TEST_OUTPUT_DIR;
  mkdir(dir.c_str(), 0777);
  return dir;
}

void save(const Drawing &d, const std::string &name) {
  const std::string path = output_folder() + "/" + name + ".png";
  EXPECT_EQ(fl_write_png(path.c_str(), d.rgb.data(), d.w, d.h, 3), 0) << path;
}

// Where a label may go, in window units: an outside label to the left of its
// widget up to 3 pixels before it; an inside one within the widget's face; a
// frameless widget's (a text, the check button) anywhere in the window, clear
// of every face but its own (checked on the drawn faces).
struct Room {
  double x, y, w, h;
};
Room room_of(const Fl_Widget *w) {
  const Fl_Align align = w->align();
  if ((align & 15) && !(align & FL_ALIGN_INSIDE))
    return Room{0, double(w->y()), double(w->x() - 3), double(w->h())};
  if (w->box() == FL_NO_BOX)
    return Room{0, 0, double(w->window()->w()), double(w->window()->h())};
  return Room{double(w->x() + Fl::box_dx(w->box())),
              double(w->y() + Fl::box_dy(w->box())),
              double(w->w() - Fl::box_dw(w->box())),
              double(w->h() - Fl::box_dh(w->box()))};
}

class ScaledLayout : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(use_test_display());
    fl_open_display();
    apply_program_fonts();
    if (!main_window)
      build_main_window();
    if (!progress_window)
      build_progress_window();
    build_info_window();
  }
  void TearDown() override {
    main_window->hide();
    progress_window->hide();
    Fl::screen_scale(0, 1.0f);
    if (info_window) {
      Fl_Text_Buffer *buffer = nullptr;
      for (int i = 0; i < info_window->children(); ++i)
        if (auto *d = dynamic_cast<Fl_Text_Display *>(info_window->child(i)))
          buffer = d->buffer();
      delete info_window; // the display lets go of its buffer first
      delete buffer;
      info_window = nullptr;
    }
  }
};

} // namespace

// A scale-1 pixel covers 2x2 at scale 2, so a box [x0 .. x1] becomes
// [2 x0 .. 2 x1 + 1].
void expect_doubled(const Box &one, const Box &two, int slack) {
  EXPECT_NEAR(two.x0, 2 * one.x0, slack) << one << " -> " << two;
  EXPECT_NEAR(two.y0, 2 * one.y0, slack) << one << " -> " << two;
  EXPECT_NEAR(two.x1, 2 * one.x1 + 1, slack) << one << " -> " << two;
  EXPECT_NEAR(two.y1, 2 * one.y1 + 1, slack) << one << " -> " << two;
}

TEST_F(ScaledLayout, AtScaleTwoEveryWidgetAndLabelIsItsScaleOneSelfDoubled) {
  const std::vector<std::pair<Fl_Window *, std::string>> windows = {
      {main_window, "main"},
      {progress_window, "progress"},
      {info_window, "information"}};
  for (const auto &[win, name] : windows) {
    SCOPED_TRACE(name);
    std::map<int, std::vector<Drawn>> at;
    for (int scale : {1, 2}) {
      Fl::screen_scale(0, float(scale));
      Drawing whole;
      at[scale] = what_each_widget_draws(win, &whole);
      // The window itself: its geometry times the scale, exactly.
      EXPECT_EQ(whole.w, win->w() * scale);
      EXPECT_EQ(whole.h, win->h() * scale);
      save(whole, "layout-" + name + "-x" + std::to_string(scale));
    }
    ASSERT_EQ(at[1].size(), at[2].size());
    for (std::size_t i = 0; i < at[1].size(); ++i) {
      const Drawn &one = at[1][i];
      const Drawn &two = at[2][i];
      SCOPED_TRACE(one.widget->label() ? one.widget->label() : "(no label)");
      // Frames and faces are lines on the layout's grid: doubled to the
      // device pixel.
      ASSERT_EQ(one.face.empty(), two.face.empty());
      if (!one.face.empty()) {
        SCOPED_TRACE("face");
        expect_doubled(one.face, two.face, 1);
      }
      ASSERT_EQ(one.ink.empty(), two.ink.empty());
      // Glyphs are drawn anew at each size, and the font's hinting may move
      // an edge of a small text by half a pixel at scale 1: within one
      // scale-1 pixel.
      if (!one.ink.empty()) {
        SCOPED_TRACE("text");
        expect_doubled(one.ink, two.ink, 2);
      }
    }
  }
}

// The text fits where it belongs at every common scale: measured on the
// drawn pixels, not on the font's metrics.
TEST_F(ScaledLayout, EveryLabelsInkStaysInItsPlaceAtEachScale) {
  for (float scale : {1.0f, 1.5f, 2.0f}) {
    SCOPED_TRACE(scale);
    Fl::screen_scale(0, scale);
    for (Fl_Window *win : {static_cast<Fl_Window *>(main_window),
                           static_cast<Fl_Window *>(progress_window),
                           static_cast<Fl_Window *>(info_window)}) {
      SCOPED_TRACE(win->label());
      Drawing whole;
      const std::vector<Drawn> drawn = what_each_widget_draws(win, &whole);
      for (const Drawn &l : drawn) {
        if (l.ink.empty())
          continue;
        SCOPED_TRACE(l.widget->label());
        for (const Drawn &other : drawn) {
          if (other.widget == l.widget || other.face.empty())
            continue;
          const Box &f = other.face;
          const bool apart = l.ink.x1 < f.x0 || f.x1 < l.ink.x0 ||
                             l.ink.y1 < f.y0 || f.y1 < l.ink.y0;
          EXPECT_TRUE(apart) << l.ink << " runs into the face at " << f;
        }
        const Room r = room_of(l.widget);
        // Whole device pixels the room covers; the ink may touch its edge.
        const int x0 = static_cast<int>(r.x * scale);
        const int y0 = static_cast<int>(r.y * scale);
        const int x1 = static_cast<int>((r.x + r.w) * scale) - 1;
        const int y1 = static_cast<int>((r.y + r.h) * scale) - 1;
        EXPECT_GE(l.ink.x0, x0) << l.ink;
        EXPECT_GE(l.ink.y0, y0) << l.ink;
        EXPECT_LE(l.ink.x1, x1) << l.ink;
        EXPECT_LE(l.ink.y1, y1) << l.ink;
        EXPECT_LT(l.ink.x1, whole.w) << l.ink;
        EXPECT_LT(l.ink.y1, whole.h) << l.ink;
      }
    }
  }
}
