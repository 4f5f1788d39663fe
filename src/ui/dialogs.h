// Every message box of the program goes through here, so that tests can see
// and answer them without a display, and so that every text is shown exactly
// as given: a file name's '@' stays an '@'.
//
//   show_alert(text)              error box (fl_alert)
//   show_message(text)            information box (fl_message)
//   ask_choice(text, b0, b1, b2)  question; 0, 1 or 2 for the button chosen.
//                                 Escape and the close box give 0, Enter 1.
//   format_text(fmt, ...)         printf into a std::string: user text must
//                                 travel as an argument, never as fmt.
//   set_dialog_handler(h)         tests: route every box to h instead;
//                                 h returns the choice (ignored for alerts
//                                 and messages). An empty h restores FLTK.
//   dialog_is_open()              true while a box is on screen.
#pragma once

#include <functional>
#include <string>

enum class DialogKind { alert, message, choice };

void show_alert(const std::string &text);
void show_message(const std::string &text);
int ask_choice(const std::string &text, const char *b0, const char *b1,
               const char *b2);

std::string format_text(const char *fmt, ...)
    __attribute__((format(printf, 1, 2)));

using DialogHandler =
    std::function<int(DialogKind kind, const std::string &text)>;
void set_dialog_handler(DialogHandler handler);

bool dialog_is_open();
