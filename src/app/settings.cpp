#include "app/settings.h"

#include "platform/atomic_file.h"
#include "platform/file_io.h"
#include "platform/path_separator.h"
#include "platform/user_folders.h"
#include "ui/main_window.h"

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Value_Input.H>
#include <FL/Fl_Value_Slider.H>

#ifndef MQ_SETTINGS_BESIDE_PROGRAM
#define MQ_SETTINGS_BESIDE_PROGRAM 1
#endif

namespace {

const char settings_file[] = "pg_config.dat";

} // namespace

std::string settings_location() {
  // Beside the program, where a portable copy keeps them, as long as its
  // folder takes the file (or the file there may be rewritten). A program
  // folder that its user may not write, such as an installed program's,
  // never keeps them: they go to the user's own settings folder instead.
  // A build for a system's package never writes beside itself, even when
  // run by the one user who could.
  if (MQ_SETTINGS_BESIDE_PROGRAM &&
      (folder_takes_files(".") || file_may_be_written(settings_file)))
    return settings_file;
  // Without a settings folder a portable program still has its own; a
  // package's build then keeps nothing.
  const std::string folder = user_settings_folder();
  if (folder.empty())
    return MQ_SETTINGS_BESIDE_PROGRAM ? settings_file : std::string();
  return folder + path_separator + settings_file;
}

std::string settings_read_location() {
  const std::string saved = settings_location();
  if (!MQ_SETTINGS_BESIDE_PROGRAM || saved.empty() || saved == settings_file)
    return saved;
  // A program folder that takes no file may still hold settings that came
  // with the program (a read-only medium, a locked-down install): they
  // serve until the user has saved a copy of their own.
  if (std::FILE *own = open_regular_stream(saved.c_str())) {
    std::fclose(own);
    return saved;
  }
  return settings_file;
}

Settings settings_from_main_window() {
  Settings s;
  s.x = main_window->x();
  s.y = main_window->y();
  s.output_folder = output_folder_field->value();
  s.width = width_input->value();
  s.height = height_input->value();
  s.sharpen = sharpen_slider->value();
  s.name_template = template_input->value();
  return s;
}

void show_settings(const Settings &s) {
  main_window->resize(s.x, s.y, main_window->w(), main_window->h());
  output_folder_field->value(s.output_folder.c_str());
  width_input->value(s.width);
  height_input->value(s.height);
  sharpen_slider->value(s.sharpen);
  template_input->value(s.name_template.c_str());
}

bool load_settings() {
  std::FILE *file = open_regular_stream(settings_read_location().c_str());
  if (!file)
    return false;
  Settings s = settings_from_main_window();
  read_settings(file, s);
  std::fclose(file);
  show_settings(s);
  return true;
}

bool save_settings() {
  // All or nothing: a full disk or a crash while writing leaves the
  // previous file as it was. Only a folder that takes no new file makes
  // the program rewrite the old one where it is, rather than lose the
  // settings.
  const std::string path = settings_location();
  if (!path.empty() && path != settings_file)
    make_folders(folder_of(path));
  std::string text =
      settings_text(settings_from_main_window(), settings_line_end);
  return write_file_atomically(path.c_str(), text.data(), text.size(), true);
}
