// The program's message boxes: what the batch has to say, shown with the
// toolkit's own boxes, every text exactly as given: a file name's '@' stays
// an '@'.
//
//   toolkit_message_boxes()  the boxes for use_message_boxes(): errors with
//                            fl_alert, warnings with fl_message, questions
//                            with fl_choice. A question dismissed with
//                            Escape or the close box answers with its second
//                            button, as Enter does: only a click on another
//                            button chooses it.
//   dialog_is_open()         true while a box is on screen.
#pragma once

#include "batch/messages.h"

MessageBoxes &toolkit_message_boxes();
bool dialog_is_open();
