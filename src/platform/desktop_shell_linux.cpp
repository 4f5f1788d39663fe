#include "platform/desktop_shell.h"

#include <FL/Fl_Native_File_Chooser.H>
#include <FL/filename.H>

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

void open_web_page(const char *uri) {
  // fl_open_uri finds xdg-open (or a known browser) on the PATH and starts
  // it without a shell; it does not wait for the browser. Its message
  // buffer is not wanted: the button shows nothing on failure.
  fl_open_uri(uri, nullptr, 0);
}
