#include "ui/folder_chooser.h"

#include "platform/desktop_shell.h"
#include "platform/path_separator.h"
#include "platform/working_directory.h"
#include "ui/main_window.h"

#include <FL/Fl_Output.H>
#include <FL/filename.H>

#include <cstring>

namespace {

// Paths are kept to what the original buffers held: 259 bytes and a zero.
const std::size_t path_room = 260;

// The folder itself or, when it is gone, its nearest existing parent: FLTK's
// own chooser opened at a missing folder shows an empty list with no way
// up, and refuses OK. A path that is not absolute (such as "c:\" from a
// Windows settings file) names nothing here; the working directory serves.
std::string existing_folder(std::string folder) {
  while (!folder.empty() && !fl_filename_isdir(folder.c_str())) {
    std::size_t slash = last_separator(folder);
    if (slash == std::string::npos)
      folder.clear();
    else
      folder.erase(slash == 0 ? 1 : slash);
  }
  return folder.empty() ? current_working_directory() : folder;
}

// The system's dialog, opened where the folder (or its nearest parent) is.
bool run_native_dialog(const std::string &start, std::string &chosen) {
  return run_folder_dialog("Choose the output folder", existing_folder(start),
                           chosen);
}

FolderDialog folder_dialog;

} // namespace

void set_folder_dialog(FolderDialog dialog) {
  folder_dialog = std::move(dialog);
}

bool browse_for_folder(const char *start_folder, char *result,
                       std::size_t result_size) {
  if (!result || result_size < path_room)
    return false;
  result[0] = '\0';

  std::string start = start_folder && *start_folder
                          ? std::string(start_folder)
                          : current_working_directory();
  std::string chosen;
  bool confirmed = folder_dialog ? folder_dialog(start, chosen)
                                 : run_native_dialog(start, chosen);
  if (!confirmed)
    return false;

  // FLTK's own chooser ends a folder with a separator; the field never
  // shows one, except for a root ("/", "C:\"), which is nothing without it:
  // "C:" names the drive's current folder, not its root.
  while (chosen.size() > 1 && chosen.back() == path_separator &&
         !is_root_folder(chosen))
    chosen.pop_back();

  // A longer path is refused, not cut: a cut path names another folder.
  if (chosen.empty() || chosen.size() >= result_size)
    return false;
  std::memcpy(result, chosen.c_str(), chosen.size() + 1);
  return true;
}

void on_set_folder(Fl_Widget *, void *) {
  // A folder too long for the dialog's buffers (possible only from the
  // settings file) is not offered as the start: the dialog then starts in
  // the working directory, the program's folder.
  char start[264] = "";
  char result[264] = "";
  const char *current = output_folder_field->value();
  if (std::strlen(current) < path_room)
    std::strcpy(start, current);

  if (browse_for_folder(start, result, path_room))
    output_folder_field->value(result);
}
