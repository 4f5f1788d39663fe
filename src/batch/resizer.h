// The resizer tool beside the program, and one run of it.
//
//   build_resizer_command(width, height, sharpen, source, folder, name, cmd)
//        fills cmd: the command text as the user would read it, and the
//        same five words as the tool's arguments. false when the text would
//        be longer than resizer_command_limit (cmd is then of no use).
//   resizer_result(tool, must_be_new, words)  how a tool run that has
//        ended went. With must_be_new the tool was told never to replace a
//        file at the target: taken says that one was there, or came
//        meanwhile. disk_full: the tool found no space left. When it failed,
//        the reason is one line: the tool's own last line of error output,
//        made safe to show (one_line_reason, with words' paths).
//   one_line_reason(output, paths)  that line from a tool's error output:
//        the last line that is not empty, control characters written as
//        \xNN. When it is too long for a message box, the paths in it (of
//        paths: the run's source and target) are shortened to their last
//        part, the reason itself never; only a line too long even then is
//        cut (never inside a UTF-8 character).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

constexpr std::size_t resizer_command_limit = 1024;

struct ResizerCommand {
  std::string text;
  // Built from the same values as text, never parsed out of it: quotes in a
  // path are part of the path, not of the command's syntax.
  std::vector<std::string> words;
};

struct ResizerRun {
  enum Outcome { done, failed, stopped, taken, disk_full } outcome = failed;
  std::string reason; // for failed and disk_full
};

bool build_resizer_command(int width, int height, double sharpen,
                           const char *source_path, const char *output_folder,
                           const std::string &output_name, ResizerCommand &cmd);

class ChildProcess;

ResizerRun resizer_result(const ChildProcess &tool, bool must_be_new,
                          const std::vector<std::string> &words = {});
std::string one_line_reason(const std::string &output,
                            const std::vector<std::string> &paths = {});
