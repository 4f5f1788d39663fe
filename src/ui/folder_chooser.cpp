#include "ui/folder_chooser.h"

// The real chooser arrives with its own change; until then Set does nothing.
void on_set_folder(Fl_Widget *, void *) {}

int browse_for_folder(const char *, char *result, std::size_t result_size) {
  if (result && result_size > 0)
    result[0] = '\0';
  return 0;
}
