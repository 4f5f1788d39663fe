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
#include "platform/text.h"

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

// The naming loop: a name for plan's file, and the clash rules settled for
// it. With taken, the name in plan was found taken as it was written: the
// rules apply to it as if it had been there from the start.
void settle_name(FilePlan &plan, int &skipped_count, const TargetCheck &check,
                 bool taken) {
  const Job &job = plan.job;
  const std::string &folder = plan.folder;
  const int width = image_size(job.width);
  const int height = image_size(job.height);
  const int start = whole_number(job.counter_start);
  const SourceName source = split_source_name(plan.source.c_str());
  plan.result = file_failed;
  plan.must_be_new = false;
  for (;;) {
    if (!taken) {
      const int counter =
          held_to_int(static_cast<long long>(plan.counter_delta) + start);
      plan.name = build_output_name(job.name_template.c_str(), source, counter,
                                    plan.rename_only);

      // Too long is refused, never cut: a cut name would land on some other
      // file, or a cut command would write somewhere else.
      plan.target = target_path(folder.c_str(), plan.name);
      if (plan.target.size() > target_path_limit) {
        show_alert(format_text("Error: Output path is longer than %zu "
                               "characters. Skipping file...",
                               target_path_limit));
        return;
      }
      if (!plan.rename_only &&
          !build_resizer_command(width, height, job.sharpen,
                                 plan.source.c_str(), folder.c_str(), plan.name,
                                 plan.cmd)) {
        show_alert(format_text("Error: Resizer command is longer than %zu "
                               "characters. Skipping file...",
                               resizer_command_limit));
        return;
      }
    }
    int found = taken ? 1 : 0;
    if (!taken && overwrite_check) {
      found = check ? check(plan.target) : path_exists(plan.target.c_str());
      if (found < 0) {
        plan.result = file_stopped;
        return;
      }
    }
    taken = false;
    if (!found) {
      // Found free, so created new only: another program writing into the
      // folder meanwhile keeps its file, and this one hears so.
      plan.must_be_new = overwrite_check;
      break;
    }
    if (job.skip_to_free) {
      if (--plan.skips_left < 0) {
        show_alert("Cannot skip counter, no available file slot found!");
        return;
      }
      ++skipped_count;
      ++plan.counter_delta;
      continue;
    }
    // Dismissing the question (Escape, the close box) answers "No": only a
    // button the user pressed may destroy a file.
    int answer = ask_choice(
        format_text("File '%s' already exists!\nDo you want to overwrite?",
                    plan.name.c_str()),
        "Yes", "No", "Always");
    if (answer == 1)
      return;
    if (answer == 2)
      overwrite_check = false;
    break;
  }

  // Once per drop and folder: what writers killed at the wrong moment left
  // there (the tool clears its folder on every run as well; only files of
  // writers that have ended go).
  if (cleared_folder != folder) {
    remove_stale_files(folder.c_str());
    cleared_folder = folder;
  }
  plan.result = file_done;
}

} // namespace

// Held to the range of int, so that a counter start typed as 1e12 neither
// overflows nor wraps into negative counters.
int whole_number(double value) { return clamp_to_int(value); }

int next_counter_start(double start, int files, int skipped) {
  return held_to_int(static_cast<long long>(whole_number(start)) + files +
                     skipped);
}

void begin_drop() {
  overwrite_check = true;
  cleared_folder.clear();
}

FilePlan plan_file(const Job &job, const char *source_path, int counter_delta,
                   int &skipped_count, const TargetCheck &check) {
  FilePlan plan;
  plan.result = file_failed;
  plan.job = job;
  plan.source = source_path;
  plan.folder = job.output_folder;
  plan.counter_delta = counter_delta;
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
  if (plan.folder.empty()) {
    show_alert("Error: Output folder not defined");
    return plan;
  }
  if (!check_template(job.name_template.c_str()))
    return plan;

  plan.rename_only = image_size(job.width) == 0 && image_size(job.height) == 0;
  plan.skips_left = skip_budget;
  settle_name(plan, skipped_count, check, false);
  return plan;
}

void replan_taken(FilePlan &plan, int &skipped_count,
                  const TargetCheck &check) {
  settle_name(plan, skipped_count, check, true);
}

int copy_planned(const FilePlan &plan, const JobTurn &turn) {
  bool stopped = false;
  CopyTurn copy_turn = [&] {
    stopped = turn && !turn();
    return !stopped;
  };
  switch (copy_file(plan.source.c_str(), plan.target.c_str(), copy_turn,
                    plan.must_be_new)) {
  case copy_done:
    return file_done;
  case copy_taken:
    return target_taken;
  case copy_disk_full:
    return folder_full;
  case copy_failed:
    break;
  }
  if (stopped)
    return file_stopped;
  // Is the output folder itself the cause? Then every following file would
  // fail the same way.
  return folder_problem(plan.folder.c_str()) != 0 ? folder_failed : file_failed;
}

int resize_outcome(const FilePlan &plan, const ResizerRun &run) {
  switch (run.outcome) {
  case ResizerRun::done:
    return file_done;
  case ResizerRun::stopped:
    return file_stopped;
  case ResizerRun::taken:
    return target_taken;
  case ResizerRun::disk_full:
    return folder_full;
  case ResizerRun::failed:
    break;
  }
  show_alert(format_text("Error: Could not resize '%s':\n%s",
                         base_name(plan.source.c_str()), run.reason.c_str()));
  return folder_problem(plan.folder.c_str()) != 0 ? folder_failed : file_failed;
}

int work_file(const FilePlan &plan, const JobTurn &turn) {
  if (plan.result != file_done)
    return plan.result;
  if (plan.rename_only)
    return copy_planned(plan, turn);
  return resize_outcome(plan, run_resizer(plan.cmd, turn, plan.must_be_new));
}

int process_file(const Job &job, const char *source_path, int counter_delta,
                 int &skipped_count, const JobTurn &turn) {
  FilePlan plan =
      plan_file(job, source_path, counter_delta, skipped_count, nullptr);
  for (;;) {
    const int result = work_file(plan, turn);
    if (result != target_taken)
      return result;
    replan_taken(plan, skipped_count, nullptr);
  }
}
