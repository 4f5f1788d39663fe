#include "batch/resizer.h"

#include "batch/target_path.h"
#include "platform/process.h"
#include "ui/progress_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>

#include <charconv>
#include <cstdio>

#ifdef _WIN32
const char *const resizer_tool_file = "pixelGrind.exe";
#else
const char *const resizer_tool_file = "pixelGrind";
#endif

namespace {

#ifdef _WIN32
const char *const tool_word = ".\\pixelGrind";
#else
const char *const tool_word = "./pixelGrind";
#endif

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

  cmd.words = {tool_word, size, amount, source, target};
  cmd.text = std::string(tool_word) + ' ' + size + ' ' + amount + " \"" +
             source + "\" \"" + target + '"';
  return cmd.text.size() <= resizer_command_limit;
}

bool run_resizer(const ResizerCommand &cmd) {
  ChildProcess tool;
  if (!tool.start(cmd.words))
    return false;
  bool ended = false;
  do {
    ended = tool.wait_for_end(100);
    // Every callback of the program may run in this turn, Abort Process
    // among them; the tool runs to its end whatever happens here.
    Fl::wait(0.00001);
    // Reopens the window if the user closed it, and raises it.
    if (progress_window)
      progress_window->show();
  } while (!ended);
  return true;
}
