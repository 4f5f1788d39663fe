#include "platform/folder_dialog.h"

#include <FL/Fl_Native_File_Chooser.H>

// GTK's dialog where the GTK 2 library can be loaded, FLTK's own otherwise;
// either runs modally until the user confirms or cancels.
bool run_folder_dialog(const char *title, const std::string &start,
                       std::string &chosen) {
  Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_DIRECTORY);
  chooser.title(title);
  chooser.directory(start.c_str());
  if (chooser.show() != 0)
    return false;
  const char *name = chooser.filename();
  if (!name || !*name)
    return false;
  chosen = name;
  return true;
}
