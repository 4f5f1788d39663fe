// Before the FLTK and X11 headers: X11 defines a macro None that breaks gtest.
#include <gtest/gtest.h>

#include "ui/dialogs.h"
#include "ui/progress_window.h"
#include "unit/support/scripted_dialogs.h"
#include "unit/support/x_display.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Draws a label with the toolkit's symbol syntax turned off: what a text
// looks like when every character is shown as written.
void draw_literal(const Fl_Label *label, int x, int y, int w, int h,
                  Fl_Align align) {
  fl_font(label->font, label->size);
  fl_color(label->color);
  fl_draw(label->value, x, y, w, h, align, label->image, 0);
}

void measure_literal(const Fl_Label *label, int &w, int &h) {
  fl_font(label->font, label->size);
  fl_measure(label->value, w, h, 0);
}

const Fl_Labeltype literal_labeltype = FL_FREE_LABELTYPE;

bool viewable(Fl_Window *win) {
  if (!win->shown())
    return false;
  XWindowAttributes attributes;
  return XGetWindowAttributes(fl_display, fl_xid(win), &attributes) &&
         attributes.map_state == IsViewable;
}

std::vector<unsigned char> window_pixels(Fl_Window *win) {
  win->redraw();
  Fl::flush();
  win->make_current();
  std::unique_ptr<unsigned char[]> raw(
      fl_read_image(nullptr, 0, 0, win->w(), win->h()));
  if (!raw)
    return {};
  return std::vector<unsigned char>(raw.get(),
                                    raw.get() + 3 * win->w() * win->h());
}

// What a test sees of the open message box, read from the screen while it is
// up; then it presses the button named `press`.
struct Look {
  std::string message; // the text as the program meant it
  const char *press;
  int attempts = 0;
  bool seen = false;
  std::vector<unsigned char> drawn;   // the box as the user sees it
  std::vector<unsigned char> literal; // the same box, its text drawn as is
  std::vector<std::string> buttons;   // the labels of the visible buttons
  int w = 0, h = 0;                   // the box's size
  std::string shown;                  // the message's label as set
};

// The text of a message box is the box that wraps its label; the icon beside
// it and the spacer that takes the resizing do not.
Fl_Box *message_widget(Fl_Window *form) {
  for (int i = 0; i < form->children(); ++i) {
    auto *box = dynamic_cast<Fl_Box *>(form->child(i));
    if (box && box->visible() && (box->align() & FL_ALIGN_WRAP))
      return box;
  }
  return nullptr;
}

void look_at_box(void *data) {
  Look &look = *static_cast<Look *>(data);
  // The toolkit makes a window for each box, modal while it is up.
  Fl_Window *form = Fl::modal();
  if (!form || !viewable(form)) {
    // Never wait forever: a box that does not come up fails the test, and
    // hiding the form ends the toolkit's loop should it be up after all.
    if (++look.attempts < 500) {
      Fl::repeat_timeout(0.02, look_at_box, data);
      return;
    }
    if (form)
      form->hide();
    return;
  }
  look.seen = true;
  // Until its first expose is handled the toolkit does not draw the window.
  form->wait_for_expose();
  look.w = form->w();
  look.h = form->h();
  Fl_Box *message = message_widget(form);
  if (message && message->label())
    look.shown = message->label();
  if (message && !look.message.empty()) {
    look.drawn = window_pixels(form);
    // The same widget, the same place and font: only the symbol reading
    // differs. Put back afterwards, as the toolkit reuses the box.
    const char *held = message->label();
    Fl_Labeltype held_type = message->labeltype();
    message->label(look.message.c_str());
    message->labeltype(literal_labeltype);
    look.literal = window_pixels(form);
    message->label(held);
    message->labeltype(held_type);
  }
  Fl_Widget *press = nullptr;
  for (int i = 0; i < form->children(); ++i) {
    auto *button = dynamic_cast<Fl_Button *>(form->child(i));
    if (!button || !button->visible() || !button->label())
      continue;
    look.buttons.push_back(button->label());
    if (std::strcmp(button->label(), look.press) == 0)
      press = button;
  }
  if (press)
    press->do_callback();
  else
    form->hide();
}

int dark_pixels(const std::vector<unsigned char> &rgb) {
  int n = 0;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    if (rgb[i] < 100 && rgb[i + 1] < 100 && rgb[i + 2] < 100)
      ++n;
  return n;
}

} // namespace

// A file name or template reaches the real message box through the dialog
// module; what is drawn must be the text with every character as written,
// whatever the '@'s around it would mean to the toolkit.
TEST(MessageBox, DrawsTheTextAsWritten) {
  ASSERT_TRUE(use_test_display());
  use_message_boxes(&toolkit_message_boxes());
  Fl::set_labeltype(literal_labeltype, draw_literal, measure_literal);

  struct Case {
    DialogKind kind;
    const char *text;
  } cases[] = {
      {DialogKind::choice,
       "File '/home/me/Out/at@sign.jpg' already exists. Overwrite it?"},
      {DialogKind::alert, "'mail@home!' contains invalid chars!"},
      {DialogKind::message, "@-> at the start, @+ and @C12 inside"},
      {DialogKind::alert, "ends in @"},
      {DialogKind::message, "@"},
      {DialogKind::choice, "two @@, three @@@, and 100% of @2->"},
      {DialogKind::alert, "line one with @x\nline two with @y@"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Look look;
    look.message = c.text;
    look.press = c.kind == DialogKind::choice ? "Always" : "Close";
    Fl::add_timeout(0.02, look_at_box, &look);
    int answer = -1;
    if (c.kind == DialogKind::alert)
      show_alert(c.text);
    else if (c.kind == DialogKind::message)
      show_message(c.text);
    else
      answer = ask_choice(c.text, "No", "Yes", "Always");
    Fl::remove_timeout(look_at_box, &look);

    ASSERT_TRUE(look.seen) << "the box did not come up";
    ASSERT_FALSE(look.drawn.empty());
    EXPECT_GT(dark_pixels(look.literal), 20) << "no text drawn";
    EXPECT_TRUE(look.drawn == look.literal)
        << "the box shows something else than the text";
    if (c.kind == DialogKind::choice) {
      EXPECT_EQ(answer, 2);
      EXPECT_EQ(look.buttons.size(), 3u);
    }
    EXPECT_FALSE(dialog_is_open());
  }
}

// Window titles go to the window manager as they are: a file name in the
// progress window's title needs no escaping, and the window draws no label
// of its own over its contents.
TEST(MessageBox, WindowTitleKeepsItsAtSigns) {
  ASSERT_TRUE(use_test_display());
  if (!progress_window)
    build_progress_window();
  const char *title = "at@sign.jpg @-> @@";
  progress_window->label(title);
  progress_window->show();
  for (int i = 0; i < 200 && !viewable(progress_window); ++i)
    Fl::wait(0.02);
  ASSERT_TRUE(viewable(progress_window));
  char *name = nullptr;
  ASSERT_TRUE(XFetchName(fl_display, fl_xid(progress_window), &name));
  std::string shown = name ? name : "";
  if (name)
    XFree(name);
  EXPECT_EQ(shown, title);
  EXPECT_EQ(progress_window->labeltype(), FL_NO_LABEL);
  progress_window->hide();
  progress_window->label("Resizing images...");
}

TEST(MessageBox, WrapTextBreaksWhereALineReadsBest) {
  // One unit per byte: the widths are the lengths.
  auto bytes = [](const char *, std::size_t n) { return static_cast<int>(n); };
  struct Case {
    const char *text;
    int width, lines;
    const char *wrapped;
  } cases[] = {
      {"short", 10, 0, "short"},
      {"two words here", 9, 0, "two words\nhere"},
      {"line one\nand line two", 8, 0, "line one\nand line\ntwo"},
      {"/home/me/Out/photo.jpg", 10, 0, "/home/me/\nOut/\nphoto.jpg"},
      {"abcdefghijklmnop", 5, 0, "abcde\nfghij\nklmno\np"},
      {"spaces at a break  go", 17, 0, "spaces at a break\ngo"},
      {"a  b", 1, 0, "a\nb"},
      {"", 5, 0, ""},
      {"\n\n", 5, 0, "\n\n"},
      {"a\nb\nc\nd\ne\nf", 5, 4, "a\nb\n...\nf"},
      {"a\nb\nc\nd\ne\nf", 5, 3, "a\n...\nf"},
      // UTF-8: é is two bytes, never split.
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 3, 0, "\xc3\xa9\n\xc3\xa9\n\xc3\xa9"},
      {"\xc3\xa9", 1, 0, "\xc3\xa9"}, // one character at the least
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wrap_text(c.text, c.width, c.lines, bytes), c.wrapped);
  }
}

// A text far wider than the screen (a 1,025-character template, a question
// about long names) gives a box that fits the screen, its lines wrapped and
// every character still there, and the question's buttons in reach.
TEST(MessageBox, NeverWiderThanTheScreen) {
  ASSERT_TRUE(use_test_display());
  use_message_boxes(&toolkit_message_boxes());
  int sx, sy, sw, sh;
  Fl::screen_work_area(sx, sy, sw, sh);

  const std::string long_template = std::string(1025, 'n') + "_#.jpg";
  const std::string long_name = "/home/me/Out/" + std::string(250, 'x') + " " +
                                std::string(200, 'y') + ".jpg";
  struct Case {
    DialogKind kind;
    std::string text;
  } cases[] = {
      {DialogKind::alert, "Template name '" + long_template + "' is too long!"},
      {DialogKind::choice,
       "File '" + long_name + "' already exists!\nDo you want to overwrite?"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    Look look;
    look.press = c.kind == DialogKind::choice ? "Yes" : "Close";
    Fl::add_timeout(0.02, look_at_box, &look);
    int answer = -1;
    if (c.kind == DialogKind::alert)
      show_alert(c.text);
    else
      answer = ask_choice(c.text, "No", "Yes", "Always");
    Fl::remove_timeout(look_at_box, &look);

    ASSERT_TRUE(look.seen) << "the box did not come up";
    EXPECT_LE(look.w, sw);
    EXPECT_LE(look.h, sh);
    EXPECT_GT(std::count(look.shown.begin(), look.shown.end(), '\n'), 1);
    std::string joined;
    for (char ch : look.shown)
      if (ch != '\n' && ch != ' ')
        joined += ch;
    std::string expected;
    for (char ch : c.text)
      if (ch != '\n' && ch != ' ')
        expected += ch;
    EXPECT_EQ(joined, expected) << "a character went missing";
    if (c.kind == DialogKind::choice) {
      EXPECT_EQ(answer, 1);
    }
  }
}
