// The six settings kept beside the program in pg_config.dat.
//
//   load_settings()      puts the saved values into the main window's
//                        controls; 1 when there is no file to read, 0
//                        otherwise.
//   save_settings()      writes the controls' values back; 1 when the file
//                        could not be written (the old one then stays as it
//                        was), 0 otherwise.
//   read_settings(file)  what load_settings does with the open file.
//   settings_text()      the file that save_settings writes, as text.
#pragma once

#include <cstdio>
#include <string>

int load_settings();
int save_settings();

void read_settings(std::FILE *file);
std::string settings_text();
