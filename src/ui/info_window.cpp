#include "ui/info_window.h"

#include "platform/desktop_shell.h"
#include "ui/title_animation.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/fl_draw.H>

#include <cstdlib>
#include <cstring>

#ifndef MQ_CONTACT_EMAIL
#error "MQ_CONTACT_EMAIL must be set by the build"
#endif
#ifndef MQ_WEBPAGE
#error "MQ_WEBPAGE must be set by the build"
#endif

Fl_Double_Window *info_window = nullptr;
Fl_Box *info_title = nullptr;
Fl_Box *info_title_shadow = nullptr;

static TitleAnimation title_animation;

// The toolkit declares this for X only, though every system has it.
void fl_open_display();

// The display decides on scroll bars by a rule of thumb that counts a line
// more than the text has: a text that fits exactly still gets both bars, and
// they cover its last line, the licence line. Measured here instead, in the
// display's font, against the room inside its frame and margins (3 pixels
// at the sides, 1 above and below).
static bool text_fits(Fl_Text_Display *display, const char *text) {
  fl_open_display();
  fl_font(display->textfont(), display->textsize());
  const int room_w = display->w() - Fl::box_dw(display->box()) - 6;
  const int room_h = display->h() - Fl::box_dh(display->box()) - 2;
  int lines = 0;
  for (const char *line = text; *line;) {
    const char *end = std::strchr(line, '\n');
    const int length = end ? static_cast<int>(end - line)
                           : static_cast<int>(std::strlen(line));
    if (fl_width(line, length) > room_w)
      return false;
    ++lines;
    line += length + (end ? 1 : 0);
  }
  return lines * fl_height() <= room_h;
}

Fl_Double_Window *build_info_window() {
  info_window = new Fl_Double_Window(295, 300, "Information");

  // The white copy goes first, one pixel right and down: drawn under the
  // black title it shows only as a light edge, an embossed look.
  info_title_shadow = new Fl_Box(11, 1, 275, 65, "Marbelquist");
  info_title_shadow->labelfont(FL_COURIER_BOLD);
  info_title_shadow->labelcolor(FL_WHITE);
  info_title_shadow->labelsize(36);

  info_title = new Fl_Box(10, 0, 275, 65, "Marbelquist");
  info_title->labelfont(FL_COURIER_BOLD);
  info_title->labelsize(36);

  title_animation = TitleAnimation();

  Fl_Text_Display *text = new Fl_Text_Display(15, 70, 265, 160);
  text->textfont(FL_COURIER_BOLD);
  text->textsize(12);

  // Position 9999 lies past the end; the buffer clamps it, so every piece
  // is appended. The buffer is never deleted: the display keeps using it.
  Fl_Text_Buffer *buffer = new Fl_Text_Buffer(512);
  const char *pieces[] = {
      "\n",
      " Version 1.2 of 26. July 2010\n",
      "\n",
      " written by Tolvarnik\n eMail " MQ_CONTACT_EMAIL "\n\n",
      " Resizes Images and sharpen them.\n",
      "\n",
      " Terms of use: see the file\n",
      " LICENSE beside the program.\n",
      "\n",
  };
  for (const char *piece : pieces)
    buffer->insert(9999, piece);

  // Without bars when the whole text fits (no side for either of them); a
  // longer address set at build time keeps them, so that it can be read.
  // Decided before the buffer is attached, which lays the display out.
  char *all = buffer->text();
  if (text_fits(text, all))
    text->scrollbar_align(FL_ALIGN_CENTER);
  std::free(all);
  text->buffer(buffer);

  Fl_Button *button = new Fl_Button(15, 240, 120, 40, "Continue");
  button->box(FL_PLASTIC_THIN_UP_BOX);
  button->callback(on_continue);
  button->selection_color(FL_GREEN);

  button = new Fl_Button(160, 240, 120, 40, "Visit Webpage");
  button->box(FL_PLASTIC_THIN_UP_BOX);
  button->callback(on_visit_webpage);
  button->selection_color(FL_GREEN);

  info_window->end();
  return info_window;
}

void on_continue(Fl_Widget *, void *) { info_window->hide(); }

void on_visit_webpage(Fl_Widget *, void *) { open_web_page(MQ_WEBPAGE); }

void animate_title(void *) {
  // Hidden is final (Continue, the close box or a drop): the chain ends
  // here and nothing restarts it.
  if (!info_window->shown())
    return;

  bool more = step_title_animation(title_animation);
  int size = title_label_size(title_animation);
  info_title->labelsize(size);
  info_title_shadow->labelsize(size);
  // The whole window, not just the boxes: frameless boxes paint no
  // background, so only the window's redraw clears the larger label.
  info_window->redraw();

  // A timeout runs once; each tick arms the next.
  if (more)
    Fl::add_timeout(0.02, animate_title);
}
