// What the desktop does for the program: its dialog for picking a folder,
// and its handler for web addresses.
//
//   run_folder_dialog(title, start, chosen)
//                       shows the dialog modally over the program's windows,
//                       opened at start (an existing folder). true with the
//                       confirmed folder's path in chosen, false when the
//                       user cancelled or the dialog could not be shown.
//   open_web_page(uri)  starts the desktop's default handler for uri and
//                       returns at once; a failure is not reported, as
//                       nothing waits for it.
#pragma once

#include <string>

bool run_folder_dialog(const char *title, const std::string &start,
                       std::string &chosen);
void open_web_page(const char *uri);
