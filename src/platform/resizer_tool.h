// The resizer executable's names on this system.
//
//   resizer_tool_file   its file beside the program, relative to the
//                       working directory (the program's folder).
//   resizer_tool_word   how the command line names it: on POSIX systems a
//                       path, so that the search path is kept out; on
//                       Windows the file name itself, which CreateProcess
//                       is given as the program to start as well, so that
//                       only the file in the working directory runs.
#pragma once

#ifdef _WIN32
constexpr const char *resizer_tool_file = "pixelGrind.exe";
constexpr const char *resizer_tool_word = "pixelGrind.exe";
#else
constexpr const char *resizer_tool_file = "pixelGrind";
constexpr const char *resizer_tool_word = "./pixelGrind";
#endif
