#include "app/settings.h"

#include "platform/atomic_file.h"
#include "platform/file_io.h"
#include "ui/main_window.h"

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Value_Input.H>
#include <FL/Fl_Value_Slider.H>

namespace {

const char settings_file[] = "pg_config.dat";

} // namespace

Settings settings_from_main_window() {
  Settings s;
  s.x = main_window->x();
  s.y = main_window->y();
  s.output_folder = output_folder->value();
  s.width = new_width->value();
  s.height = new_height->value();
  s.sharpen = sharpen->value();
  s.name_template = name_template->value();
  return s;
}

void show_settings(const Settings &s) {
  main_window->resize(s.x, s.y, main_window->w(), main_window->h());
  output_folder->value(s.output_folder.c_str());
  new_width->value(s.width);
  new_height->value(s.height);
  sharpen->value(s.sharpen);
  name_template->value(s.name_template.c_str());
}

int load_settings() {
  std::FILE *file = open_regular_stream(settings_file);
  if (!file)
    return 1;
  Settings s = settings_from_main_window();
  read_settings(file, s);
  std::fclose(file);
  show_settings(s);
  return 0;
}

int save_settings() {
  // All or nothing: a full disk or a crash while writing leaves the
  // previous file as it was. Only a folder that takes no new file makes
  // the program rewrite the old one where it is, rather than lose the
  // settings.
  std::string text = settings_text(settings_from_main_window());
  return write_file_atomically(settings_file, text.data(), text.size(), true)
             ? 0
             : 1;
}
