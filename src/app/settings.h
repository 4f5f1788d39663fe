// The six settings kept in pg_config.dat, and the main window's controls
// that hold them while the program runs.
//
//   settings_location() where the file is read and written: beside the
//                     program (the working directory) when that folder
//                     takes the file or the file there may be written;
//                     otherwise in the user's settings folder, made when
//                     first written; "" when there is no such folder and
//                     the build keeps nothing beside the program. Asked
//                     afresh by each load and save.
//   settings_read_location()  where load_settings reads: the same, except
//                     that where the program's folder keeps nothing and the
//                     user has no copy of their own yet, the file beside
//                     the program (settings that came with it).
//   load_settings()   puts the saved values into the main window's
//                     controls; false when there is no file to read (also
//                     when what is there is no regular file: a pipe or a
//                     device would hang or flood the start).
//   save_settings()   writes the controls' values back; false when the
//                     file could not be written (the old one then stays as
//                     it was, and nothing but a regular file is ever
//                     replaced).
//   settings_from_main_window() / show_settings(s)
//                     the values between the controls and a Settings.
#pragma once

#include "app/settings_file.h"

std::string settings_location();
std::string settings_read_location();
bool load_settings();
bool save_settings();

Settings settings_from_main_window();
void show_settings(const Settings &s);
