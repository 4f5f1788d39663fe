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
#pragma once

#include "platform/compiler.h"

#include <string>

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
