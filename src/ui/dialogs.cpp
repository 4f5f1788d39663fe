#include "ui/dialogs.h"

#include <FL/fl_ask.H>

#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

DialogHandler handler;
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
// writing one literal '@'. Handlers get the text as written.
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

} // namespace

void set_dialog_handler(DialogHandler h) { handler = std::move(h); }

bool dialog_is_open() { return open_boxes > 0; }

void show_alert(const std::string &text) {
  OpenBox open;
  if (handler) {
    handler(DialogKind::alert, text);
    return;
  }
  fl_alert("%s", literal_label(text).c_str());
}

void show_message(const std::string &text) {
  OpenBox open;
  if (handler) {
    handler(DialogKind::message, text);
    return;
  }
  fl_message("%s", literal_label(text).c_str());
}

int ask_choice(const std::string &text, const char *b0, const char *b1,
               const char *b2) {
  OpenBox open;
  if (handler)
    return handler(DialogKind::choice, text);
  return fl_choice("%s", b0, b1, b2, literal_label(text).c_str());
}

std::string format_text(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  int needed = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string out;
  if (needed > 0) {
    std::vector<char> buf(static_cast<size_t>(needed) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, again);
    out.assign(buf.data(), static_cast<size_t>(needed));
  }
  va_end(again);
  return out;
}
