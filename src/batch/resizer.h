// The resizer tool beside the program, and one run of it.
//
//   resizer_tool_file        the tool's file, relative to the working
//                            directory (the program's folder).
//   build_resizer_command(width, height, sharpen, source, folder, name, cmd)
//        fills cmd: the command text as the user would read it, and the
//        same five words as the tool's arguments. false when the text would
//        be longer than resizer_command_limit (cmd is then of no use).
//   run_resizer(cmd)         starts the tool and waits for its end, giving
//                            the toolkit a turn and showing the progress
//                            window again at least every 100 ms. false,
//                            silently, when the tool could not be started.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

extern const char *const resizer_tool_file;
constexpr std::size_t resizer_command_limit = 1024;

struct ResizerCommand {
  std::string text;
  // Built from the same values as text, never parsed out of it: quotes in a
  // path are part of the path, not of the command's syntax.
  std::vector<std::string> words;
};

bool build_resizer_command(int width, int height, double sharpen,
                           const char *source_path, const char *output_folder,
                           const std::string &output_name, ResizerCommand &cmd);
bool run_resizer(const ResizerCommand &cmd);
