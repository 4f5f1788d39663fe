// The folder a first run offers as output folder.
//
//   default_output_folder()  the user's home folder; never empty.
#pragma once

#include <string>

std::string default_output_folder();
