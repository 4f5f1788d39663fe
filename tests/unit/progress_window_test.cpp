/*
 * Checks the progress window as built, while still hidden, and then what a press of its abort
 * button does. The window, its widgets and abort_requests are globals that outlive a test, and
 * both tests use the same window. They rely on gtest's default order of definition: the first
 * expects an active button, the second leaves it grey.
 */
#include "ui/progress_window.h"

#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Progress.H>

#include <gtest/gtest.h>

#include <cstring>

namespace {
void build_once() {
  if (!progress_window)
    build_progress_window();
}
} // namespace

TEST(ProgressWindow, BuiltHiddenWithItsTwoChildren) {
  build_once();
  EXPECT_FALSE(progress_window->shown());
  EXPECT_EQ(progress_window->w(), 306);
  EXPECT_EQ(progress_window->h(), 86);
  EXPECT_STREQ(progress_window->label(), "Resizing images...");
  // Asserted rather than expected, because child(0) and child(1) below need both children to
  // exist.
  ASSERT_EQ(progress_window->children(), 2);
  EXPECT_EQ(progress_window->child(0), progress_bar);
  EXPECT_EQ(progress_window->child(1), abort_button);

  EXPECT_EQ(progress_bar->x(), 20);
  EXPECT_EQ(progress_bar->y(), 20);
  EXPECT_EQ(progress_bar->w(), 265);
  EXPECT_EQ(progress_bar->h(), 25);
  EXPECT_EQ(progress_bar->selection_color(), FL_GREEN);
  EXPECT_EQ(progress_bar->minimum(), 0.0f);
  EXPECT_EQ(progress_bar->maximum(), 100.0f);
  EXPECT_EQ(progress_bar->value(), 0.0f);

  EXPECT_EQ(abort_button->x(), 99);
  EXPECT_EQ(abort_button->y(), 55);
  EXPECT_EQ(abort_button->w(), 110);
  EXPECT_EQ(abort_button->h(), 20);
  EXPECT_STREQ(abort_button->label(), "Abort Process");
  EXPECT_EQ(abort_button->box(), FL_PLASTIC_THIN_DOWN_BOX);
  EXPECT_EQ(abort_button->selection_color(), FL_RED);
  EXPECT_EQ(abort_button->callback(), on_abort);
  EXPECT_TRUE(abort_button->active());
}

// The first press greys the button, so a second cannot follow in the same
// drop; the next drop activates it again.
TEST(ProgressWindow, AbortCountsOnePressAndGreysTheButton) {
  build_once();
  // Counter and button are set first, so presses made earlier in the process cannot change the
  // result.
  abort_requests = 0;
  abort_button->activate();
  // Runs the callback directly, without a mouse event or a visible window.
  abort_button->do_callback();
  EXPECT_EQ(abort_requests, 1);
  EXPECT_FALSE(abort_button->active());
  // An inactive button takes no presses: FLTK sends it no events.
  EXPECT_FALSE(abort_button->takesevents());
}
