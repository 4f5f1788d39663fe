// The messages and the one question the batch has for its user. The batch
// only says what to show; the window layer puts the real message boxes
// behind this at start-up, and tests put a script there.
//
//   MessageBoxes                 what shows them: alert (an error), message
//                                (a warning), choice (a question with three
//                                buttons; returns 0, 1 or 2 for the button
//                                taken).
//   use_message_boxes(boxes)     boxes shows everything from now on; the
//                                previous one is returned. nullptr: nothing
//                                is shown, errors go to standard error, and
//                                every question is answered with its second
//                                button (the program's questions keep what
//                                is there with it).
//   show_alert / show_message / ask_choice   through the boxes in use.
//   format_text(fmt, ...)        printf into a std::string: user text must
//                                travel as an argument, never as fmt.
//   HeldBoxes held(list)         while held lives, alerts and messages are
//                                appended to list instead of shown (a
//                                question meanwhile is a fault of the
//                                caller: it is answered with its second
//                                button); show_held(list) shows them later
//                                through the boxes in use, in order. The
//                                batch plans a file before the boxes of
//                                earlier files have been shown; what the
//                                plan has to say waits for them.
#pragma once

#include "platform/compiler.h"

#include <string>
#include <vector>

class MessageBoxes {
public:
  virtual ~MessageBoxes() = default;
  virtual void alert(const std::string &text) = 0;
  virtual void message(const std::string &text) = 0;
  virtual int choice(const std::string &text, const char *b0, const char *b1,
                     const char *b2) = 0;
};

MessageBoxes *use_message_boxes(MessageBoxes *boxes);

void show_alert(const std::string &text);
void show_message(const std::string &text);
int ask_choice(const std::string &text, const char *b0, const char *b1,
               const char *b2);

std::string format_text(const char *fmt, ...) MQ_PRINTF_FORMAT(1, 2);

struct HeldBox {
  bool alert; // else a message
  std::string text;
};

class HeldBoxes : public MessageBoxes {
public:
  explicit HeldBoxes(std::vector<HeldBox> &list);
  ~HeldBoxes() override;
  HeldBoxes(const HeldBoxes &) = delete;
  HeldBoxes &operator=(const HeldBoxes &) = delete;
  void alert(const std::string &text) override;
  void message(const std::string &text) override;
  int choice(const std::string &text, const char *b0, const char *b1,
             const char *b2) override;

private:
  std::vector<HeldBox> &list_;
  MessageBoxes *shown_by_;
};

void show_held(const std::vector<HeldBox> &list);
