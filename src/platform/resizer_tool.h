// The resizer executable's names on this system.
//
//   resizer_tool_file   its file beside the program, relative to the
//                       working directory (the program's folder).
//   resizer_tool_word   how the command line names it.
#pragma once

extern const char *const resizer_tool_file;
extern const char *const resizer_tool_word;
