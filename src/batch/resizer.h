// The resizer tool beside the program, and one run of it.
//
//   build_resizer_command(width, height, sharpen, source, folder, name, cmd)
//        fills cmd: the command text as the user would read it, and the
//        same five words as the tool's arguments. false when the text would
//        be longer than resizer_command_limit (cmd is then of no use).
//   run_resizer(cmd, turn, must_be_new)   starts the tool and waits for its
//        end, calling turn at least every 100 ms. When turn returns false
//        the tool is asked to end, and ended for sure after a short grace;
//        the tool writes its target whole or not at all, so that target
//        stays as it was. With must_be_new the tool is told (in its
//        environment, PIXELGRIND_NEW_TARGET=1) never to replace a file at
//        the target: taken says that one was there, or came meanwhile. The
//        result says how the run ended and, when it failed, why in one
//        line: the tool's own last line of error output, made safe to show.
//        disk_full: the tool found no space left (its exit status 7).
//   one_line_reason(output)  that line from a tool's error output: the last
//        line that is not empty, control characters written as \xNN, cut
//        to a readable length (never inside a UTF-8 character).
#pragma once

#include "batch/job.h"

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
ResizerRun run_resizer(const ResizerCommand &cmd, const JobTurn &turn,
                       bool must_be_new = false);

// The tool's exit statuses that the program acts on; every other one that
// is not 0 is a failure whose reason the tool wrote.
constexpr int resizer_target_taken = 6;
constexpr int resizer_disk_full = 7;
std::string one_line_reason(const std::string &output);
