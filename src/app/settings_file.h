// The settings file's format: six lines, read and written as plain values.
//
//   Settings                  the six values.
//   read_settings(file, s)    the values the file holds go into s; a value
//                             whose line is missing or holds no usable
//                             number stays as it was. Never fails: a
//                             damaged file gives what can be read of it.
//   settings_text(s, line_end) the file for s, which reads back as s, each
//                             line ended by line_end ("\n", or "\r\n" as
//                             Windows' text files have it).
#pragma once

#include <cstdio>
#include <string>

struct Settings {
  int x = 1, y = 1; // the main window's place
  std::string output_folder;
  double width = 0;
  double height = 0;
  double sharpen = 0;
  std::string name_template;
};

void read_settings(std::FILE *file, Settings &s);
std::string settings_text(const Settings &s, const char *line_end = "\n");
