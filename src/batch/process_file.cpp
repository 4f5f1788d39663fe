#include "batch/process_file.h"

#include "batch/file_copy.h"
#include "batch/output_name.h"
#include "batch/resizer.h"
#include "batch/target_path.h"
#include "platform/file_status.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"

#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Value_Input.H>
#include <FL/Fl_Value_Slider.H>

#include <climits>
#include <cmath>
#include <string>

namespace {

// Off from an "Always" answer until the next drop begins.
bool overwrite_check = true;

constexpr int skip_budget = 9999;
constexpr double largest_size = 100000;

// Truncated toward zero, then held to 0..100000; not a number counts as 0.
int image_size(double value) {
  if (!(value > 0))
    return 0;
  if (value >= largest_size)
    return static_cast<int>(largest_size);
  return static_cast<int>(value);
}

int counter_value(int counter_delta, int start) {
  long long sum = static_cast<long long>(counter_delta) + start;
  if (sum > INT_MAX)
    return INT_MAX;
  if (sum < INT_MIN)
    return INT_MIN;
  return static_cast<int>(sum);
}

} // namespace

// Held to the range of int, so that a counter start typed as 1e12 neither
// overflows nor wraps into negative counters.
int whole_number(double value) {
  if (std::isnan(value))
    return 0;
  if (value <= INT_MIN)
    return INT_MIN;
  if (value >= INT_MAX)
    return INT_MAX;
  return static_cast<int>(value);
}

void begin_drop() { overwrite_check = true; }

int process_file(const char *source_path, int counter_delta,
                 int &skipped_count) {
  if (!is_readable_file(source_path)) {
    show_alert("Error: Cannot read input. Skipping file...");
    return 1;
  }
  // Asked in rename-only mode too: an installation without its tool is
  // reported before the user relies on it.
  if (!path_exists(resizer_tool_file)) {
    show_alert(format_text("Error: Installation incomplete, '%s' is missing",
                           resizer_tool_file));
    return 1;
  }
  // Copies: a message box below runs the event loop, and the fields must not
  // change under the names built from them.
  const std::string folder = output_folder->value();
  if (folder.empty()) {
    show_alert("Error: Output folder not defined");
    return 1;
  }
  const SourceName source = split_source_name(source_path);
  const std::string name_tmpl = name_template->value();
  if (!check_template(name_tmpl.c_str()))
    return 1;

  int skips_left = skip_budget;
  bool rename_only = false;
  std::string target;
  ResizerCommand cmd;
  for (;;) {
    const int width = image_size(new_width->value());
    const int height = image_size(new_height->value());
    if (width == 0 && height == 0)
      rename_only = true;

    const int counter =
        counter_value(counter_delta, whole_number(counter_start->value()));
    const std::string name =
        build_output_name(name_tmpl.c_str(), source, counter, rename_only);

    // Too long is refused, never cut: a cut name would land on some other
    // file, or a cut command would write somewhere else.
    target = target_path(folder.c_str(), name);
    if (target.size() > target_path_limit) {
      show_alert(format_text("Error: Output path is longer than %zu "
                             "characters. Skipping file...",
                             target_path_limit));
      return 1;
    }
    if (!rename_only &&
        !build_resizer_command(width, height, sharpen->value(), source_path,
                               folder.c_str(), name, cmd)) {
      show_alert(format_text("Error: Resizer command is longer than %zu "
                             "characters. Skipping file...",
                             resizer_command_limit));
      return 1;
    }

    if (!overwrite_check || !path_exists(target.c_str()))
      break;
    if (skip_to_free->value()) {
      if (--skips_left < 0) {
        show_alert("Cannot skip counter, no available file slot found!");
        return 1;
      }
      ++skipped_count;
      ++counter_delta;
      continue;
    }
    // Escape and the close box give 0: overwrite.
    int answer = ask_choice(
        format_text("File '%s' already exists!\nDo you want to overwrite?",
                    name.c_str()),
        "Yes", "No", "Always");
    if (answer == 1)
      return 1;
    if (answer == 2)
      overwrite_check = false;
    break;
  }

  if (rename_only)
    return copy_file(source_path, target.c_str());
  return run_resizer(cmd) ? 0 : 1;
}
