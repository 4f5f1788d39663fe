#include "batch/process_file.h"

#include "batch/file_copy.h"
#include "batch/messages.h"
#include "batch/output_name.h"
#include "batch/resizer.h"
#include "batch/target_path.h"
#include "platform/file_status.h"
#include "platform/path_separator.h"
#include "platform/resizer_tool.h"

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

int held_to_int(long long value) {
  if (value > INT_MAX)
    return INT_MAX;
  if (value < INT_MIN)
    return INT_MIN;
  return static_cast<int>(value);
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

void begin_drop() { overwrite_check = true; }

FilePlan plan_file(const Job &job, const char *source_path, int counter_delta,
                   int &skipped_count, const TargetCheck &check) {
  FilePlan plan;
  plan.result = file_failed;
  plan.source = source_path;
  plan.folder = job.output_folder;
  if (!is_readable_file(source_path)) {
    show_alert("Error: Cannot read input. Skipping file...");
    return plan;
  }
  // Asked in rename-only mode too: an installation without its tool is
  // reported before the user relies on it.
  if (!path_exists(resizer_tool_file)) {
    show_alert(format_text("Error: Installation incomplete, '%s' is missing",
                           resizer_tool_file));
    return plan;
  }
  const std::string &folder = job.output_folder;
  if (folder.empty()) {
    show_alert("Error: Output folder not defined");
    return plan;
  }
  const SourceName source = split_source_name(source_path);
  if (!check_template(job.name_template.c_str()))
    return plan;

  const int width = image_size(job.width);
  const int height = image_size(job.height);
  const bool rename_only = width == 0 && height == 0;
  const int start = whole_number(job.counter_start);

  int skips_left = skip_budget;
  std::string target;
  std::string name;
  ResizerCommand cmd;
  for (;;) {
    const int counter =
        held_to_int(static_cast<long long>(counter_delta) + start);
    name = build_output_name(job.name_template.c_str(), source, counter,
                             rename_only);

    // Too long is refused, never cut: a cut name would land on some other
    // file, or a cut command would write somewhere else.
    target = target_path(folder.c_str(), name);
    if (target.size() > target_path_limit) {
      show_alert(format_text("Error: Output path is longer than %zu "
                             "characters. Skipping file...",
                             target_path_limit));
      return plan;
    }
    if (!rename_only &&
        !build_resizer_command(width, height, job.sharpen, source_path,
                               folder.c_str(), name, cmd)) {
      show_alert(format_text("Error: Resizer command is longer than %zu "
                             "characters. Skipping file...",
                             resizer_command_limit));
      return plan;
    }

    if (!overwrite_check)
      break;
    const int taken = check ? check(target) : path_exists(target.c_str());
    if (taken < 0) {
      plan.result = file_stopped;
      return plan;
    }
    if (!taken)
      break;
    if (job.skip_to_free) {
      if (--skips_left < 0) {
        show_alert("Cannot skip counter, no available file slot found!");
        return plan;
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
      return plan;
    if (answer == 2)
      overwrite_check = false;
    break;
  }
  plan.result = file_done;
  plan.rename_only = rename_only;
  plan.target = std::move(target);
  plan.cmd = std::move(cmd);
  return plan;
}

int copy_planned(const FilePlan &plan, const JobTurn &turn) {
  bool stopped = false;
  CopyTurn copy_turn = [&] {
    stopped = turn && !turn();
    return !stopped;
  };
  if (copy_file(plan.source.c_str(), plan.target.c_str(), copy_turn) == 0)
    return file_done;
  if (stopped)
    return file_stopped;
  return folder_problem(plan.folder.c_str()) != 0 ? folder_failed : file_failed;
}

int resize_outcome(const FilePlan &plan, const ResizerRun &run) {
  if (run.outcome == ResizerRun::done)
    return file_done;
  if (run.outcome == ResizerRun::stopped)
    return file_stopped;
  show_alert(format_text("Error: Could not resize '%s':\n%s",
                         base_name(plan.source.c_str()), run.reason.c_str()));
  // Is the output folder itself the cause? Then every following file would
  // fail the same way.
  return folder_problem(plan.folder.c_str()) != 0 ? folder_failed : file_failed;
}

int work_file(const FilePlan &plan, const JobTurn &turn) {
  if (plan.result != file_done)
    return plan.result;
  if (plan.rename_only)
    return copy_planned(plan, turn);
  return resize_outcome(plan, run_resizer(plan.cmd, turn));
}

int process_file(const Job &job, const char *source_path, int counter_delta,
                 int &skipped_count, const JobTurn &turn) {
  return work_file(plan_file(job, source_path, counter_delta, skipped_count),
                   turn);
}
