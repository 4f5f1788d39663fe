#include "batch/resizer.h"

#include "batch/target_path.h"
#include "platform/process.h"
#include "platform/resizer_tool.h"

#include <charconv>
#include <cstdio>

namespace {

// How long the tool may take to tidy up after being asked to stop.
constexpr int stop_grace_ms = 1000;
// Longer reasons are cut: a message box is no place for pages of text.
constexpr std::size_t reason_limit = 300;

// "%f" of printf, but with a point whatever LC_NUMERIC says: the tool is
// another program and must not depend on the user's locale.
std::string six_decimals(double value) {
  char buf[400];
  auto r =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  if (r.ec != std::errc())
    return "0.000000"; // cannot happen: a double has at most 309 digits
  return std::string(buf, r.ptr);
}

} // namespace

bool build_resizer_command(int width, int height, double sharpen,
                           const char *source_path, const char *output_folder,
                           const std::string &output_name,
                           ResizerCommand &cmd) {
  char size[32];
  std::snprintf(size, sizeof size, "%dx%d", width, height);
  std::string amount = six_decimals(sharpen);
  std::string source(source_path ? source_path : "");
  std::string target = target_path(output_folder, output_name);

  cmd.words = {resizer_tool_word, size, amount, source, target};
  cmd.text = std::string(resizer_tool_word) + ' ' + size + ' ' + amount +
             " \"" + source + "\" \"" + target + '"';
  return cmd.text.size() <= resizer_command_limit;
}

std::string one_line_reason(const std::string &output) {
  std::size_t end = output.size();
  while (end > 0 && (output[end - 1] == '\n' || output[end - 1] == '\r'))
    --end;
  std::size_t begin = output.rfind('\n', end == 0 ? 0 : end - 1);
  begin = begin == std::string::npos ? 0 : begin + 1;
  if (begin > end)
    begin = end;

  std::string line;
  for (std::size_t i = begin; i < end; ++i) {
    unsigned char c = static_cast<unsigned char>(output[i]);
    if (c < 32 || c == 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      line += hex;
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  if (line.size() > reason_limit) {
    std::size_t cut = reason_limit;
    // Back off to the start of the character the cut would split.
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
      --cut;
    line.erase(cut);
    line += "...";
  }
  return line;
}

ResizerRun run_resizer(const ResizerCommand &cmd, const JobTurn &turn,
                       bool must_be_new) {
  ResizerRun run;
  ChildProcess tool;
  std::vector<std::string> environment;
  if (must_be_new)
    environment.push_back("PIXELGRIND_NEW_TARGET=1");
  if (!tool.start(cmd.words, true, environment)) {
    run.reason = "The resizer could not be started.";
    return run;
  }
  bool ended = false;
  do {
    ended = tool.wait_for_end(100);
    // Every callback of the program may run in this turn, Abort Process
    // among them.
    if (turn && !turn() && !ended) {
      tool.stop(stop_grace_ms);
      run.outcome = ResizerRun::stopped;
      return run;
    }
  } while (!ended);

  if (tool.exit_code() == 0) {
    run.outcome = ResizerRun::done;
    return run;
  }
  if (must_be_new && tool.exit_code() == resizer_target_taken) {
    run.outcome = ResizerRun::taken;
    return run;
  }
  if (tool.exit_code() == resizer_disk_full)
    run.outcome = ResizerRun::disk_full;
  run.reason = one_line_reason(tool.error_output());
  if (run.reason.empty())
    run.reason = tool.exit_code() < 0
                     ? "The resizer ended without finishing its work."
                     : "The resizer failed with exit code " +
                           std::to_string(tool.exit_code()) + ".";
  return run;
}
