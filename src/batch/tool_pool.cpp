/*
 * Keeps one child process per run in a list held in start order. A run joins the list once its
 * process has started, leaves it when wait finds the process ended and turns it into a result, or
 * is dropped by stop_all, after which wait no longer reports it.
 */
#include "batch/tool_pool.h"

#include "platform/process.h"
#include "platform/resizer_contract.h"

#include <algorithm>
#include <chrono>

struct ToolPool::Run {
  int id;
  bool must_be_new;
  std::vector<std::string> words;
  ChildProcess tool;
};

int tool_runs(int processors, long long memory_mb, int budget_mb) {
  long long runs = processors > 0 ? processors : 1;
  // With 8 processors, 3000 MB free and a budget of 1024, this gives 2; 500 MB gives 0, which the
  // return raises to 1.
  if (memory_mb >= 0 && budget_mb > 0)
    runs = std::min(runs, memory_mb / budget_mb);
  return runs < 1 ? 1 : static_cast<int>(runs);
}

std::vector<std::string> tool_settings(int processors, int runs,
                                       int budget_mb) {
  // Rounds down: 8 processors over 3 runs give 2 threads each.
  int threads = runs > 0 ? processors / runs : processors;
  return {std::string(resizer_threads_variable) + "=" +
              std::to_string(threads < 1 ? 1 : threads),
          std::string(resizer_memory_variable) + "=" +
              std::to_string(budget_mb)};
}

ToolPool::ToolPool(std::vector<std::string> settings)
    : settings_(std::move(settings)) {}

ToolPool::~ToolPool() { stop_all(0); }

bool ToolPool::start(int id, const ResizerCommand &cmd, bool must_be_new) {
  auto run = std::make_unique<Run>();
  run->id = id;
  run->must_be_new = must_be_new;
  run->words = cmd.words;
  // A copy, so that one run's new-target setting does not reach later runs.
  std::vector<std::string> settings = settings_;
  if (must_be_new)
    settings.push_back(resizer_new_target_setting);
  if (!run->tool.start(cmd.words, true, settings))
    return false;
  runs_.push_back(std::move(run));
  return true;
}

std::vector<EndedRun> ToolPool::wait(int timeout_ms) {
  std::vector<ChildProcess *> tools;
  for (auto &r : runs_)
    tools.push_back(&r->tool);
  wait_for_any(tools, timeout_ms);

  std::vector<EndedRun> ended;
  for (auto it = runs_.begin(); it != runs_.end();) {
    ChildProcess &tool = (*it)->tool;
    if (tool.id() > 0) {
      ++it;
      continue;
    }
    // Built before the erase, which destroys the tool being read here.
    ended.push_back(
        {(*it)->id, resizer_result(tool, (*it)->must_be_new, (*it)->words)});
    it = runs_.erase(it);
  }
  // In the order they were started, which is the order of the drop.
  return ended;
}

void ToolPool::stop_all(int grace_ms) {
  for (auto &r : runs_)
    r->tool.ask_to_end();
  // One grace for all of them together, not one after the other.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  for (auto &r : runs_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    // With a grace of 500 ms, a first run that takes 400 leaves about 100 for the next; past the
    // deadline the wait is 0.
    r->tool.wait_for_end(left > 0 ? static_cast<int>(left) : 0);
  }
  for (auto &r : runs_)
    r->tool.stop(0);
  runs_.clear();
}
