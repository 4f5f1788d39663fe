// The Set button: lets the user pick the output folder in a modal dialog.
//
//   on_set_folder(w, data)  Set button callback; both arguments ignored.
//   browse_for_folder(start_folder, result, result_size)
//                           1 and the chosen path in result (at most
//                           result_size - 1 bytes), or 0 and result empty.
#pragma once

#include <cstddef>

class Fl_Widget;

void on_set_folder(Fl_Widget *w, void *data);
int browse_for_folder(const char *start_folder, char *result,
                      std::size_t result_size);
