/*
 * Checks the state the program starts in: the output folder derived from HOME or the password
 * entry, the size and numbers of the built main window, and the defaults put into empty fields.
 * The window tests share the global main_window, built on first use and not deleted here, so the
 * fields they depend on are set before the defaults are applied.
 */
#include "app/startup.h"
#include "platform/user_folders.h"
#include "ui/main_window.h"

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Value_Input.H>

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace {

// An unset HOME differs from an empty one, so had decides between setting it back and removing it.
struct HomeGuard {
  std::string saved;
  bool had;
  HomeGuard() : had(std::getenv("HOME") != nullptr) {
    if (had)
      saved = std::getenv("HOME");
  }
  ~HomeGuard() {
    if (had)
      setenv("HOME", saved.c_str(), 1);
    else
      unsetenv("HOME");
  }
};

Fl_Double_Window *the_main_window() {
  if (!main_window)
    build_main_window();
  return main_window;
}

} // namespace

TEST(DefaultOutputFolder, HomeThenPasswdEntry) {
  HomeGuard guard;
  setenv("HOME", "/srv/photos here", 1);
  EXPECT_EQ(default_output_folder(), "/srv/photos here");

  struct passwd *pw = getpwuid(getuid());
  // A missing entry or an empty directory in it leaves "/" as the expected folder.
  std::string expected = pw && pw->pw_dir && *pw->pw_dir ? pw->pw_dir : "/";
  setenv("HOME", "", 1);
  EXPECT_EQ(default_output_folder(), expected);
  unsetenv("HOME");
  EXPECT_EQ(default_output_folder(), expected);
}

TEST(MainWindow, BuiltClosedAndWithItsStartValues) {
  the_main_window();
  // An FLTK group stays current from its constructor until end(), and widgets created meanwhile
  // become its children.
  EXPECT_EQ(Fl_Group::current(), nullptr) << "later widgets would join it";
  EXPECT_EQ(main_window->w(), 640);
  EXPECT_EQ(main_window->h(), 185);
  EXPECT_EQ(counter_input->value(), 1.0);
  EXPECT_EQ(width_input->value(), 0.0);
  EXPECT_EQ(height_input->value(), 0.0);
}

TEST(FirstRunDefaults, FillOnlyEmptyFields) {
  HomeGuard guard;
  the_main_window();
  setenv("HOME", "/home/someone", 1);

  template_input->value("");
  output_folder_field->value("");
  apply_first_run_defaults();
  EXPECT_STREQ(template_input->value(), "New_name#.jpg");
  EXPECT_STREQ(output_folder_field->value(), "/home/someone");

  template_input->value("[NAME]_##");
  output_folder_field->value("/data/out");
  apply_first_run_defaults();
  EXPECT_STREQ(template_input->value(), "[NAME]_##");
  EXPECT_STREQ(output_folder_field->value(), "/data/out");
}
