// Before the FLTK and X11 headers: X11 defines a macro None that breaks gtest.
#include <gtest/gtest.h>

#include "ui/info_window.h"
#include "ui/title_animation.h"
#include "unit/support/x_display.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>

#include <map>

namespace {

struct Tick {
  float size, step, low, high;
  int label;
};

} // namespace

// The whole run from the start values, checked at the ticks that show each
// rule: the plain descent, the zero factor in the middle (tick 10), the first
// bounce at each bound (ticks 18 and 29) and the end, where every tick bounces
// at the upper bound until the bounds meet.
TEST(TitleAnimation, RunsNinetySevenTicksFromTheStartValues) {
  const std::map<int, Tick> expected = {
      {1, {35.0f, -1.0f, 18, 36, 35}},     {9, {27.0f, -1.0f, 18, 36, 27}},
      {10, {26.0f, -1.0f, 18, 36, 26}}, // factor 0, no bounce: step unchanged
      {17, {19.0f, -1.0f, 18, 36, 19}},    {18, {19.6f, 1.6f, 19, 36, 19}},
      {28, {35.6f, 1.6f, 19, 36, 35}},     {29, {34.608f, -2.592f, 19, 35, 34}},
      {90, {30.349f, 0.782f, 24, 31, 30}}, {91, {30.686f, -0.446f, 24, 30, 30}},
      {96, {30.635f, 0.284f, 24, 25, 30}}, {97, {30.571f, -0.348f, 24, 24, 30}},
  };

  TitleAnimation a;
  EXPECT_EQ(title_label_size(a), 36);
  int ticks = 0;
  bool more = true;
  while (more && ticks < 1000) {
    more = step_title_animation(a);
    ++ticks;
    int label = title_label_size(a);
    EXPECT_GE(label, 19) << "tick " << ticks;
    EXPECT_LE(label, 35) << "tick " << ticks;
    if (ticks >= 90) {
      EXPECT_EQ(label, 30) << "tick " << ticks;
    }

    auto row = expected.find(ticks);
    if (row == expected.end())
      continue;
    const Tick &t = row->second;
    SCOPED_TRACE("tick " + std::to_string(ticks));
    EXPECT_NEAR(a.size, t.size, 0.0005);
    EXPECT_NEAR(a.step, t.step, 0.0005);
    EXPECT_EQ(a.low, t.low);
    EXPECT_EQ(a.high, t.high);
    EXPECT_EQ(label, t.label);
  }
  EXPECT_EQ(ticks, 97);
  EXPECT_FALSE(more);
}

// A step large enough to overshoot both bounds: the upper test sees the size
// the lower bounce left, and both use the factor of the size before the step.
TEST(TitleAnimation, OneTickCanBounceAtBothBounds) {
  TitleAnimation a;
  a.size = 30.0f;
  a.step = -30.5f;
  a.low = 0.0f;
  a.high = 1.0f;
  // factor |0.5 - 30| / 5 = 5.9; -0.5 -> +179.95 -> -1061.705
  EXPECT_FALSE(step_title_animation(a));
  EXPECT_NEAR(a.step, -1061.705f, 0.01);
  EXPECT_NEAR(a.size, -882.255f, 0.01);
  EXPECT_EQ(a.low, 1.0f);
  EXPECT_EQ(a.high, 0.0f);
}

// Continue, the close box or a drop hide the window; the next tick must leave
// the title alone and not arm another one, or the animation could restart.
TEST(TitleAnimation, TickOnHiddenWindowChangesNothingAndStops) {
  ASSERT_TRUE(use_test_display());
  build_info_window();
  ASSERT_FALSE(info_window->shown());
  animate_title(nullptr);
  EXPECT_EQ(info_title->labelsize(), 36);
  EXPECT_EQ(info_title_shadow->labelsize(), 36);
  EXPECT_FALSE(Fl::has_timeout(animate_title));

  Fl_Text_Display *display = nullptr;
  for (int i = 0; i < info_window->children(); ++i)
    if (auto *d = dynamic_cast<Fl_Text_Display *>(info_window->child(i)))
      display = d;
  Fl_Text_Buffer *buffer = display ? display->buffer() : nullptr;
  delete info_window;
  delete buffer;
  info_window = nullptr;
}
