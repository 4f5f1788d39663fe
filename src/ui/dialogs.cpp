#include "ui/dialogs.h"

#include "ui/main_window.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <vector>

namespace {

int open_boxes = 0;

// Counts the box as open for as long as FLTK's nested loop runs it; the drop
// code asks so that a drag is not accepted under a modal box.
struct OpenBox {
  OpenBox() { ++open_boxes; }
  ~OpenBox() { --open_boxes; }
  OpenBox(const OpenBox &) = delete;
  OpenBox &operator=(const OpenBox &) = delete;
};

// The toolkit reads '@' in a label as the start of a symbol ("@->", "@+4"):
// a file name such as "at@sign.jpg" would lose everything from the '@' on,
// and the user would answer a question they cannot read. "@@" is its way of
// writing one literal '@'.
std::string literal_label(const std::string &text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    out += c;
    if (c == '@')
      out += '@';
  }
  return out;
}

// The length of the UTF-8 sequence that starts at s[i], held to the text: a
// stray byte counts as one character.
std::size_t character_length(const std::string &s, std::size_t i) {
  const unsigned char lead = static_cast<unsigned char>(s[i]);
  std::size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  std::size_t end = i + 1;
  while (end < s.size() && end < i + n &&
         (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
    ++end;
  return end - i;
}

bool break_after(char c) {
  return c == ' ' || c == '/' || c == '\\' || c == '-' || c == '_' || c == ',';
}

// Room the message box leaves its text, in the toolkit's own units: its icon
// and margins take 90 of the screen's width, its button row about 70 of the
// height, and the window manager's frame some more of each.
const int box_frame_width = 120;
const int box_frame_height = 140;

// The main window once it is on screen; before that (a start-up failure)
// there is none to open over.
Fl_Window *shown_main_window() {
  return main_window && main_window->shown() && main_window->visible()
             ? main_window
             : nullptr;
}

// The work area of the screen the box comes up on: the main window's, or
// before it is shown, the one under the pointer, where it will open.
void box_screen(int &x, int &y, int &w, int &h) {
  if (Fl_Window *over = shown_main_window())
    Fl::screen_work_area(
        x, y, w, h,
        Fl::screen_num(over->x() + over->w() / 2, over->y() + over->h() / 2));
  else
    Fl::screen_work_area(x, y, w, h);
}

void text_room(int &width, int &lines) {
  int x, y, w, h;
  box_screen(x, y, w, h);
  const Fl_Fontsize size =
      fl_message_size_ > 0 ? fl_message_size_ : FL_NORMAL_SIZE;
  fl_font(fl_message_font_, size);
  width = std::max(100, w - box_frame_width);
  lines = std::max(3, (h - box_frame_height) / std::max(1, fl_height()));
}

// Left to itself the toolkit opens a box under the pointer, wherever that
// is, and the user looks for it far from the window it is about. It opens
// centred over the main window instead, as the program's other windows do;
// before the main window is shown, in the middle of its screen. The
// position holds for one box only, so it is set before each. A Wayland
// client cannot place a window: there the toolkit makes the modal box a
// child of the window shown last, which the compositor opens it over.
// A main window moved partly off the screen must not take the box with it,
// out of reach: the box's centre is held where a box of the toolkit's
// smallest size (400 x 150) stays whole on the screen.
void place_next_box() {
  int x, y, w, h;
  box_screen(x, y, w, h);
  int cx = x + w / 2, cy = y + h / 2;
  if (Fl_Window *over = shown_main_window()) {
    cx = std::max(x + 200, std::min(over->x() + over->w() / 2, x + w - 200));
    cy = std::max(y + 75, std::min(over->y() + over->h() / 2, y + h - 75));
  }
  fl_message_position(cx, cy, 1);
}

// What the box shows: the text wrapped to the screen, then its '@' kept.
std::string shown_text(const std::string &text) {
  int width = 0, lines = 0;
  text_room(width, lines);
  return literal_label(
      wrap_text(text, width, lines, [](const char *s, std::size_t n) {
        return static_cast<int>(fl_width(s, static_cast<int>(n)) + 0.5);
      }));
}

class ToolkitBoxes : public MessageBoxes {
public:
  // Every box carries the program's name: an untitled one shows a blank
  // bar, and some window managers give it no close button.
  ToolkitBoxes() { fl_message_title_default("Marbelquist"); }

  void alert(const std::string &text) override {
    OpenBox open;
    const std::string shown = shown_text(text);
    place_next_box();
    fl_alert("%s", shown.c_str());
  }
  void message(const std::string &text) override {
    OpenBox open;
    const std::string shown = shown_text(text);
    place_next_box();
    fl_message("%s", shown.c_str());
  }
  int choice(const std::string &text, const char *b0, const char *b1,
             const char *b2) override {
    OpenBox open;
    // Negative for Escape and the close box: told apart by the box's own
    // callback while it handles them, not by whatever event came last.
    const std::string shown = shown_text(text);
    place_next_box();
    int answer = fl_choice_n("%s", b0, b1, b2, shown.c_str());
    return answer < 0 ? 1 : answer;
  }
};

} // namespace

MessageBoxes &toolkit_message_boxes() {
  static ToolkitBoxes boxes;
  return boxes;
}

bool dialog_is_open() { return open_boxes > 0; }

std::string
wrap_text(const std::string &text, int max_width, int max_lines,
          const std::function<int(const char *, std::size_t)> &width_of) {
  std::vector<std::string> lines;
  std::size_t line_start = 0;
  while (line_start <= text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string::npos)
      line_end = text.size();
    const std::string line = text.substr(line_start, line_end - line_start);
    std::size_t start = 0;
    do {
      if (width_of(line.data() + start, line.size() - start) <= max_width) {
        lines.push_back(line.substr(start));
        break;
      }
      // The longest run of characters that fits, and the last place in it
      // where a break reads naturally.
      std::size_t end = start;
      std::size_t natural = std::string::npos;
      while (end < line.size()) {
        std::size_t next = end + character_length(line, end);
        if (width_of(line.data() + start, next - start) > max_width)
          break;
        end = next;
        if (break_after(line[end - 1]))
          natural = end;
      }
      if (end < line.size() && line[end] == ' ')
        natural = end;
      if (end == start)
        end = start + character_length(line, start); // one at the least
      else if (natural != std::string::npos && end < line.size())
        end = natural;
      std::string piece = line.substr(start, end - start);
      // The spaces a line breaks at are shown at neither end.
      while (piece.size() > 1 && piece.back() == ' ')
        piece.pop_back();
      lines.push_back(piece);
      start = end;
      while (start < line.size() && line[start] == ' ')
        ++start;
    } while (start < line.size());
    line_start = line_end + 1;
  }

  if (max_lines > 0 && static_cast<int>(lines.size()) > max_lines) {
    // The beginning and the end say the most: a message's reason and the
    // file name it ends with.
    const std::size_t keep = static_cast<std::size_t>(max_lines - 1);
    const std::size_t head = (keep + 1) / 2, tail = keep - head;
    std::vector<std::string> kept(lines.begin(), lines.begin() + head);
    kept.push_back("...");
    kept.insert(kept.end(), lines.end() - tail, lines.end());
    lines.swap(kept);
  }

  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i)
      out += '\n';
    out += lines[i];
  }
  return out;
}
