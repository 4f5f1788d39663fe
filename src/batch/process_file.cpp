#include "batch/process_file.h"

#include "batch/file_copy.h"
#include "batch/messages.h"
#include "batch/output_name.h"
#include "batch/resizer.h"
#include "batch/target_path.h"
#include "platform/atomic_file.h"
#include "platform/file_status.h"
#include "platform/path_separator.h"
#include "platform/resizer_contract.h"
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
constexpr double largest_size = resizer_largest_side;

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

// Where the naming loop begins: with a new name from the counter, with the
// name it has (looked at again), or with the name found taken as it was
// written (the rules apply to it as if it had been there from the start).
enum class NameFrom { counter, same_name, taken_name };

// Once per drop and folder: what writers killed at the wrong moment left
// there (the tool clears its folder on every run as well; only files of
// writers that have ended go).
void ready_to_work(FilePlan &plan) {
  if (cleared_folder != plan.folder) {
    remove_stale_files(plan.folder.c_str());
    cleared_folder = plan.folder;
  }
  plan.step = PlanStep::work;
}

// The naming loop: a name for plan's file, and the clash rules settled for
// it as far as they go without the user or an earlier file.
void choose_name(FilePlan &plan, int &skipped_count, const TargetCheck &check,
                 NameFrom from) {
  HeldBoxes held(plan.boxes);
  const Job &job = plan.job;
  const std::string &folder = plan.folder;
  const int width = image_size(job.width);
  const int height = image_size(job.height);
  const int start = whole_number(job.counter_start);
  const SourceName source = split_source_name(plan.source.c_str());
  plan.step = PlanStep::failed;
  plan.must_be_new = false;
  for (;;) {
    if (from == NameFrom::counter) {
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
    TargetFound found =
        from == NameFrom::taken_name ? TargetFound::taken : TargetFound::free;
    if (from != NameFrom::taken_name) {
      // An earlier file's target is waited for even after "Always": the
      // later file writes after it, as in the order of old.
      const TargetFound seen = check ? check(plan.target)
                               : path_exists(plan.target.c_str())
                                   ? TargetFound::taken
                                   : TargetFound::free;
      if (seen == TargetFound::pending) {
        plan.step = PlanStep::wait_for_writer;
        return;
      }
      if (overwrite_check)
        found = seen;
    }
    from = NameFrom::counter;
    if (found == TargetFound::free) {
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
    plan.step = PlanStep::ask_overwrite;
    return;
  }
  ready_to_work(plan);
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
  plan.job = job;
  plan.source = source_path;
  plan.folder = job.output_folder;
  plan.counter_delta = counter_delta;
  {
    HeldBoxes held(plan.boxes);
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
  }

  plan.rename_only = image_size(job.width) == 0 && image_size(job.height) == 0;
  plan.skips_left = skip_budget;
  choose_name(plan, skipped_count, check, NameFrom::counter);
  return plan;
}

void plan_again(FilePlan &plan, int &skipped_count, const TargetCheck &check) {
  choose_name(plan, skipped_count, check, NameFrom::same_name);
}

void plan_after_taken(FilePlan &plan, int &skipped_count,
                      const TargetCheck &check) {
  choose_name(plan, skipped_count, check, NameFrom::taken_name);
}

void ask_overwrite(FilePlan &plan) {
  // An "Always" given since the plan was made answers for this file too.
  if (overwrite_check) {
    // Dismissing the question (Escape, the close box) answers "No": only a
    // button the user pressed may destroy a file.
    const int answer = ask_choice(
        format_text("File '%s' already exists!\nDo you want to overwrite?",
                    plan.name.c_str()),
        "Yes", "No", "Always");
    if (answer == 1) {
      plan.step = PlanStep::failed;
      return;
    }
    if (answer == 2)
      overwrite_check = false;
  }
  plan.must_be_new = false;
  ready_to_work(plan);
}

FileResult copy_planned(const FilePlan &plan,
                        const WhileCopying &while_copying) {
  bool stopped = false;
  WhileCopying watch = [&] {
    stopped = while_copying && !while_copying();
    return !stopped;
  };
  switch (copy_file(plan.source.c_str(), plan.target.c_str(), watch,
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

FileResult resize_outcome(const FilePlan &plan, const ResizerRun &run) {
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
