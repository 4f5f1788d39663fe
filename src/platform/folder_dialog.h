// The system's dialog for picking a folder.
//
//   run_folder_dialog(title, start, chosen)
//                       shows the dialog modally over the program's windows,
//                       opened at start (an existing folder). true with the
//                       confirmed folder's path in chosen, false when the
//                       user cancelled or the dialog could not be shown.
#pragma once

#include <string>

bool run_folder_dialog(const char *title, const std::string &start,
                       std::string &chosen);
