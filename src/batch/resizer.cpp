#include "batch/resizer.h"

#include "batch/target_path.h"
#include "platform/process.h"
#include "platform/resizer_contract.h"
#include "platform/resizer_tool.h"
#include "platform/text.h"

#include <charconv>
#include <cstdio>

namespace {

// A reason longer than this has its paths shortened: a message box is no
// place for pages of text.
constexpr std::size_t reason_limit = 300;
// What a shortened path keeps of its end; the file's name is in there.
constexpr std::size_t path_tail = 60;
// Only a line still longer than this with its paths shortened is cut: no
// reason of the tool's own comes near it.
constexpr std::size_t line_limit = 1000;

// "..." and the end of path, from a separator on where there is one.
std::string shortened_path(const std::string &path) {
  if (path.size() <= path_tail)
    return path;
  std::size_t from = path.size() - path_tail;
  // Forward to the start of a character: the tail stays whole.
  while (from < path.size() &&
         (static_cast<unsigned char>(path[from]) & 0xC0) == 0x80)
    ++from;
  std::string tail = path.substr(from);
  std::size_t sep = tail.find_first_of("/\\");
  if (sep != std::string::npos && sep + 1 < tail.size())
    tail.erase(0, sep);
  return "..." + tail;
}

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

std::string one_line_reason(const std::string &output,
                            const std::vector<std::string> &paths) {
  std::size_t end = output.size();
  while (end > 0 && (output[end - 1] == '\n' || output[end - 1] == '\r'))
    --end;
  std::size_t begin = output.rfind('\n', end == 0 ? 0 : end - 1);
  begin = begin == std::string::npos ? 0 : begin + 1;
  if (begin > end)
    begin = end;
  std::string raw = output.substr(begin, end - begin);

  // The tool names the file it failed on in full; a long path would push
  // the reason out of the box.
  if (raw.size() > reason_limit) {
    for (const std::string &path : paths) {
      if (path.size() <= path_tail)
        continue;
      const std::string short_form = shortened_path(path);
      for (std::size_t at = raw.find(path); at != std::string::npos;
           at = raw.find(path, at + short_form.size()))
        raw.replace(at, path.size(), short_form);
    }
  }

  std::string line = escape_controls(raw);
  if (line.size() > line_limit) {
    line.erase(utf8_cut(line.data(), line.size(), line_limit));
    line += "...";
  }
  return line;
}

ResizerRun resizer_result(const ChildProcess &tool, bool must_be_new,
                          const std::vector<std::string> &words) {
  ResizerRun run;
  if (tool.exit_code() == resizer_exit_done) {
    run.outcome = ResizerRun::done;
    return run;
  }
  if (must_be_new && tool.exit_code() == resizer_exit_target_taken) {
    run.outcome = ResizerRun::taken;
    return run;
  }
  if (tool.exit_code() == resizer_exit_disk_full)
    run.outcome = ResizerRun::disk_full;
  // The source and the target, the words after the size and the amount.
  std::vector<std::string> paths;
  if (words.size() == 1 + resizer_arguments)
    paths.assign(words.end() - 2, words.end());
  run.reason = one_line_reason(tool.error_output(), paths);
  if (run.reason.empty())
    run.reason = tool.exit_code() < 0
                     ? "The resizer ended without finishing its work."
                     : "The resizer failed with exit code " +
                           std::to_string(tool.exit_code()) + ".";
  return run;
}
