/*
 * Sends the batch's alerts, warnings and questions through one shared pointer, with a fallback for
 * each while it is null. A HeldBoxes object installs itself there, so the same calls fill a list
 * that show_held replays later.
 */
#include "batch/messages.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

MessageBoxes *boxes = nullptr;

} // namespace

MessageBoxes *use_message_boxes(MessageBoxes *b) {
  MessageBoxes *old = boxes;
  boxes = b;
  return old;
}

void show_alert(const std::string &text) {
  if (boxes)
    boxes->alert(text);
  else
    std::fprintf(stderr, "%s\n", text.c_str());
}

void show_message(const std::string &text) {
  if (boxes)
    boxes->message(text);
  else
    std::fprintf(stderr, "%s\n", text.c_str());
}

int ask_choice(const std::string &text, const char *b0, const char *b1,
               const char *b2) {
  return boxes ? boxes->choice(text, b0, b1, b2) : 1;
}

std::string format_text(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  // The first vsnprintf, which only measures, uses args up; the second needs its own copy.
  va_copy(again, args);
  int needed = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string out;
  if (needed > 0) {
    // For "%d" with 42, needed is 2: buf gets 3 bytes for the terminator, out only 2.
    std::vector<char> buf(static_cast<size_t>(needed) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, again);
    out.assign(buf.data(), static_cast<size_t>(needed));
  }
  va_end(again);
  return out;
}

HeldBoxes::HeldBoxes(std::vector<HeldBox> &list)
    : list_(list), shown_by_(use_message_boxes(this)) {}

// Puts back what the constructor displaced, so nested objects must end in reverse order.
HeldBoxes::~HeldBoxes() { use_message_boxes(shown_by_); }

void HeldBoxes::alert(const std::string &text) {
  list_.push_back({true, text});
}

void HeldBoxes::message(const std::string &text) {
  list_.push_back({false, text});
}

int HeldBoxes::choice(const std::string &, const char *, const char *,
                      const char *) {
  return 1;
}

// Call this once the HeldBoxes filling list is gone, or the loop would append to the vector it
// walks.
void show_held(const std::vector<HeldBox> &list) {
  for (const HeldBox &b : list) {
    if (b.alert)
      show_alert(b.text);
    else
      show_message(b.text);
  }
}
