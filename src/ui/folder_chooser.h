// The Set button: lets the user pick the output folder in a modal dialog.
//
//   on_set_folder(w, data)  Set button callback; both arguments ignored.
//                           Starts the dialog at the output folder and puts
//                           the chosen folder into it; cancel changes
//                           nothing.
//   browse_for_folder(start_folder, result, result_size)
//                           runs the dialog at start_folder (the working
//                           directory when that is null or empty). true and
//                           the chosen path in result, or false and result
//                           empty:
//                           cancelled, result_size below 260, or a path that
//                           does not fit in result.
//   set_folder_dialog(d)    tests: d replaces the dialog; it gets the start
//                           folder and returns true with the chosen path, or
//                           false for cancel. An empty d restores the real
//                           dialog.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

class Fl_Widget;

void on_set_folder(Fl_Widget *w, void *data);
bool browse_for_folder(const char *start_folder, char *result,
                       std::size_t result_size);

using FolderDialog =
    std::function<bool(const std::string &start, std::string &chosen)>;
void set_folder_dialog(FolderDialog dialog);
