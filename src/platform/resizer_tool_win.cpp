#include "platform/resizer_tool.h"

// CreateProcessA takes the file name itself as the program to start, which
// keeps the search path out: only the file in the working directory runs.
const char *const resizer_tool_file = "pixelGrind.exe";
const char *const resizer_tool_word = "pixelGrind.exe";
