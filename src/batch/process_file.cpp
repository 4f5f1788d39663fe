#include "batch/process_file.h"

#include "batch/file_copy.h"
#include "batch/messages.h"
#include "batch/output_name.h"
#include "batch/resizer.h"
#include "batch/target_path.h"
#include "platform/atomic_file.h"
#include "platform/file_status.h"
#include "platform/path_separator.h"
#include "platform/resizer_tool.h"

#include <climits>
#include <cmath>
#include <string>

namespace {

// Off from an "Always" answer until the next drop begins.
bool overwrite_check = true;
// The output folder already cleared of stale hidden files in this drop.
std::string cleared_folder;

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

int held_to_int(long long value) {
  if (value > INT_MAX)
    return INT_MAX;
  if (value < INT_MIN)
    return INT_MIN;
  return static_cast<int>(value);
}

enum WriteEnd {
  write_done,
  write_failed,
  write_stopped,
  write_taken,
  write_disk_full
};

// The copy or the tool run that writes one target; failures other than a
// taken name and a full disk have been shown.
WriteEnd write_target(const char *source_path, const std::string &target,
                      const ResizerCommand &cmd, bool rename_only,
                      bool must_be_new, const JobTurn &turn) {
  if (rename_only) {
    bool stopped = false;
    CopyTurn copy_turn = [&] {
      stopped = turn && !turn();
      return !stopped;
    };
    switch (copy_file(source_path, target.c_str(), copy_turn, must_be_new)) {
    case copy_done:
      return write_done;
    case copy_taken:
      return write_taken;
    case copy_disk_full:
      return write_disk_full;
    case copy_failed:
      break;
    }
    return stopped ? write_stopped : write_failed;
  }
  const ResizerRun run = run_resizer(cmd, turn, must_be_new);
  switch (run.outcome) {
  case ResizerRun::done:
    return write_done;
  case ResizerRun::stopped:
    return write_stopped;
  case ResizerRun::taken:
    return write_taken;
  case ResizerRun::disk_full:
    return write_disk_full;
  case ResizerRun::failed:
    break;
  }
  show_alert(format_text("Error: Could not resize '%s':\n%s",
                         base_name(source_path), run.reason.c_str()));
  return write_failed;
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

int next_counter_start(double start, int files, int skipped) {
  return held_to_int(static_cast<long long>(whole_number(start)) + files +
                     skipped);
}

void begin_drop() {
  overwrite_check = true;
  cleared_folder.clear();
}

int process_file(const Job &job, const char *source_path, int counter_delta,
                 int &skipped_count, const JobTurn &turn) {
  if (!is_readable_file(source_path)) {
    show_alert("Error: Cannot read input. Skipping file...");
    return file_failed;
  }
  // Asked in rename-only mode too: an installation without its tool is
  // reported before the user relies on it.
  if (!path_exists(resizer_tool_file)) {
    show_alert(format_text("Error: Installation incomplete, '%s' is missing",
                           resizer_tool_file));
    return file_failed;
  }
  const std::string &folder = job.output_folder;
  if (folder.empty()) {
    show_alert("Error: Output folder not defined");
    return file_failed;
  }
  const SourceName source = split_source_name(source_path);
  if (!check_template(job.name_template.c_str()))
    return file_failed;

  const int width = image_size(job.width);
  const int height = image_size(job.height);
  const bool rename_only = width == 0 && height == 0;
  const int start = whole_number(job.counter_start);

  int skips_left = skip_budget;
  std::string target;
  std::string name;
  ResizerCommand cmd;
  // Set when the copy or the tool found the name taken as it wrote: the
  // clash rules then apply to that name as if it had been there all along.
  bool taken_while_writing = false;
  for (;;) {
    bool must_be_new = false;
    for (;;) {
      if (!taken_while_writing) {
        const int counter =
            held_to_int(static_cast<long long>(counter_delta) + start);
        name = build_output_name(job.name_template.c_str(), source, counter,
                                 rename_only);

        // Too long is refused, never cut: a cut name would land on some
        // other file, or a cut command would write somewhere else.
        target = target_path(folder.c_str(), name);
        if (target.size() > target_path_limit) {
          show_alert(format_text("Error: Output path is longer than %zu "
                                 "characters. Skipping file...",
                                 target_path_limit));
          return file_failed;
        }
        if (!rename_only &&
            !build_resizer_command(width, height, job.sharpen, source_path,
                                   folder.c_str(), name, cmd)) {
          show_alert(format_text("Error: Resizer command is longer than %zu "
                                 "characters. Skipping file...",
                                 resizer_command_limit));
          return file_failed;
        }
      }
      const bool taken = taken_while_writing ||
                         (overwrite_check && path_exists(target.c_str()));
      taken_while_writing = false;
      if (!taken) {
        // Found free, so created new only: another program writing into
        // the folder meanwhile keeps its file, and this one hears so.
        must_be_new = overwrite_check;
        break;
      }
      if (job.skip_to_free) {
        if (--skips_left < 0) {
          show_alert("Cannot skip counter, no available file slot found!");
          return file_failed;
        }
        ++skipped_count;
        ++counter_delta;
        continue;
      }
      // Dismissing the question (Escape, the close box) answers "No": only a
      // button the user pressed may destroy a file.
      int answer = ask_choice(
          format_text("File '%s' already exists!\nDo you want to overwrite?",
                      name.c_str()),
          "Yes", "No", "Always");
      if (answer == 1)
        return file_failed;
      if (answer == 2)
        overwrite_check = false;
      break;
    }

    // Once per drop and folder: what writers killed at the wrong moment
    // left there (the tool clears its folder on every run as well).
    if (cleared_folder != folder) {
      remove_stale_files(folder.c_str());
      cleared_folder = folder;
    }

    const WriteEnd end =
        write_target(source_path, target, cmd, rename_only, must_be_new, turn);
    if (end == write_taken) {
      taken_while_writing = true;
      continue;
    }
    if (end == write_done)
      return file_done;
    if (end == write_stopped)
      return file_stopped;
    if (end == write_disk_full)
      return folder_full;
    // Is the output folder itself the cause? Then every following file
    // would fail the same way.
    if (folder_problem(folder.c_str()) != 0)
      return folder_failed;
    return file_failed;
  }
}
