// The six settings kept beside the program in pg_config.dat.
//
//   load_settings()  puts the saved values into the main window's controls;
//                    1 when there is no file to read, 0 otherwise.
//   save_settings()  writes the controls' values back; 1 when the file could
//                    not be written (the old one then stays), 0 otherwise.
#pragma once

int load_settings();
int save_settings();
