// Before the FLTK and X11 headers: X11 defines a macro None that breaks gtest.
#include <gtest/gtest.h>

#include "ui/info_window.h"
#include "unit/support/x_display.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>

// The text is the window's content: every line begins with a space, the
// address comes from the build, and the licence lines name the file that is
// installed beside the program.
TEST(InfoWindow, ShowsTheNinePiecesWithTheBuildsAddress) {
  ASSERT_TRUE(use_test_display());
  build_info_window();
  std::unique_ptr<Fl_Double_Window> owner(info_window);

  Fl_Text_Display *display = nullptr;
  for (int i = 0; i < info_window->children(); ++i)
    if (auto *d = dynamic_cast<Fl_Text_Display *>(info_window->child(i)))
      display = d;
  ASSERT_NE(display, nullptr);
  ASSERT_NE(display->buffer(), nullptr);

  // The program never deletes the buffer; the test must.
  std::unique_ptr<Fl_Text_Buffer> buffer(display->buffer());
  char *raw = buffer->text();
  std::string text(raw);
  std::free(raw);
  // The address is a build setting; any plain address will do here.
  std::regex expected("\n"
                      " Version 1\\.2 of 26\\. July 2010\n"
                      "\n"
                      " written by Tolvarnik\n"
                      " eMail [^ @\n]+@[^ @\n]+\n"
                      "\n"
                      " Resizes Images and sharpen them\\.\n"
                      "\n"
                      " Terms of use: see the file\n"
                      " LICENSE beside the program\\.\n"
                      "\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
  EXPECT_FALSE(info_window->shown());
  info_window = nullptr;
}
