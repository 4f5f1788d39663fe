// The program's message boxes: what the batch has to say, shown with the
// toolkit's own boxes, every text exactly as given: a file name's '@' stays
// an '@'.
//
//   toolkit_message_boxes()  the boxes for use_message_boxes(): errors with
//                            fl_alert, warnings with fl_message, questions
//                            with fl_choice_n. A question dismissed with
//                            Escape or the close box answers with its second
//                            button, as Enter does: only a click on another
//                            button chooses it. A line wider than the screen
//                            is wrapped, so that no box outgrows it. Every
//                            box is titled "Marbelquist" and opens centred
//                            over the main window once that is shown (held
//                            on its screen when the window is partly off
//                            it), before then in the middle of the screen.
//   dialog_is_open()         true while a box is on screen.
//   wrap_text(text, max_width, max_lines, width_of)
//                            text broken into lines of at most max_width as
//                            width_of measures them: after a space or a
//                            path separator where the line has one, else
//                            between two characters (never inside a UTF-8
//                            sequence). Over max_lines, the middle lines give
//                            way to one "...".
#pragma once

#include "batch/messages.h"

#include <cstddef>
#include <functional>
#include <string>

MessageBoxes &toolkit_message_boxes();
bool dialog_is_open();

std::string
wrap_text(const std::string &text, int max_width, int max_lines,
          const std::function<int(const char *, std::size_t)> &width_of);
