/*
 * Takes one drop from its file count to its release: each entry with a path goes through
 * process_file in order, while the progress window shows its name and position. Abort Process
 * reaches the loop through abort_requests, and skipped_count carries over from file to file into
 * the numbering and the final counter.
 */
#include "batch/drop_driver.h"

#include "app/startup.h"
#include "batch/process_file.h"
#include "platform/path_separator.h"
#include "ui/info_window.h"
#include "ui/main_window.h"
#include "ui/progress_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Value_Input.H>

#include <cstdio>
#include <cstring>

char dropped_path[8192];
char progress_title[1280];

namespace {

const char *base_name(const char *path) {
  const char *last = std::strrchr(path, path_separator);
  return last ? last + 1 : path;
}

void prepare_progress_window(int files) {
  progress_bar->minimum(0);
  progress_bar->maximum(static_cast<float>(files));
  progress_bar->value(0);
  // A request left from an earlier drop would otherwise end this batch after its first file.
  abort_requests = 0;
  abort_button->activate();
}

} // namespace

void working_title(const char *name, char *buffer, std::size_t size) {
  static const char before[] = "Working on ";
  static const char after[] = " ...";
  const std::size_t fixed = sizeof before - 1 + sizeof after - 1;
  if (size == 0)
    return;
  if (size <= fixed) {
    buffer[0] = '\0';
    return;
  }
  // The fixed words take 11 + 4 bytes and the final zero one more, so a 1280-byte buffer leaves
  // 1264 for the name.
  std::size_t room = size - 1 - fixed;
  std::size_t len = std::strlen(name);
  if (len > room) {
    len = room;
    // Back off to the start of the character the cut would split.
    while (len > 0 && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80)
      --len;
  }
  std::snprintf(buffer, size, "%s%.*s%s", before, static_cast<int>(len), name,
                after);
}

int on_files_dropped(const DroppedFiles &drop) {
  const int files = drop.count(drop.handle);

  if (info_window && info_window->visible())
    info_window->hide();

  if (files <= 0) {
    drop.release(drop.handle);
    return 1;
  }

  prepare_progress_window(files);
  begin_drop();
  int skipped_count = 0;

  for (int i = 0; i < files; ++i) {
    dropped_path[0] = '\0';
    drop.path(drop.handle, i, dropped_path, sizeof dropped_path - 1);
    // An entry without a path is passed over, yet i still advances, so its number stays used.
    if (dropped_path[0] == '\0')
      continue;

    Fl::wait(0.00001);
    // Read anew for every file: the user may move the main window meanwhile.
    centre_over_main(progress_window);
    working_title(base_name(dropped_path), progress_title,
                  sizeof progress_title);
    progress_window->label(progress_title);
    progress_window->show();
    Fl::wait(0.00001);

    progress_bar->value(static_cast<float>(i + 1));
    process_file(dropped_path, i + skipped_count, skipped_count);
    // Looked at only after process_file returns; breaking out still advances the counter and
    // releases the drop below.
    if (abort_requests > 0)
      break;
  }

  // Every dropped file uses up its number, also those left out by an abort.
  const long long next =
      static_cast<long long>(whole_number(counter_start->value())) + files +
      skipped_count;
  // From 10, four files with skipped_count at 2 give 16.
  counter_start->value(static_cast<double>(next));

  drop.release(drop.handle);
  progress_window->hide();
  return 1;
}
