#include "ui/dialogs.h"

#include <FL/fl_ask.H>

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

class ToolkitBoxes : public MessageBoxes {
public:
  void alert(const std::string &text) override {
    OpenBox open;
    fl_alert("%s", literal_label(text).c_str());
  }
  void message(const std::string &text) override {
    OpenBox open;
    fl_message("%s", literal_label(text).c_str());
  }
  int choice(const std::string &text, const char *b0, const char *b1,
             const char *b2) override {
    OpenBox open;
    // -1: dismissed with Escape or the close box, which is taken as the
    // second button's answer. Told apart by the toolkit itself, never by
    // the last event, which other messages may have replaced by now.
    int answer = fl_choice_n("%s", b0, b1, b2, literal_label(text).c_str());
    return answer < 0 ? 1 : answer;
  }
};

} // namespace

MessageBoxes &toolkit_message_boxes() {
  static ToolkitBoxes boxes;
  return boxes;
}

bool dialog_is_open() { return open_boxes > 0; }
