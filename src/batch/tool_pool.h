// Several resizer runs going at once, each a process of its own: started,
// asked which have ended, stopped together. Windows and questions are none
// of its business; the caller waits on it between its own turns.
//
//   tool_runs(processors, memory_mb, budget_mb)
//        how many runs may go at once: one per processor, fewer when the
//        free memory (memory_mb, -1 unknown) cannot hold that many runs of
//        budget_mb each; at least 1.
//   tool_settings(processors, runs, budget_mb)
//        what each run is told through its environment: its share of the
//        processors as threads (runs: how many go at once at most, which
//        a small drop makes its number of files), and its memory budget.
//   RunPool      what the drop's batch starts its runs in; ToolPool is the
//                real one, tests put a pool of their own there.
//   ToolPool pool(settings)   runs get these environment settings.
//   pool.start(id, cmd, must_be_new)
//                             starts a run for the caller's id (with
//                             must_be_new the tool is told to create its
//                             target new only); false when it could not be
//                             started (nothing runs then).
//   pool.running()            how many runs have not ended yet.
//   pool.wait(ms)             waits at most ms for runs to end; returns
//                             those that ended, in the order they were
//                             started, each with its id and how it went
//                             (resizer_result).
//   pool.stop_all(grace_ms)   asks every run to end, gives them grace_ms
//                             together, then ends the rest for sure. Each
//                             writes its target whole or not at all, so the
//                             targets stay as they were.
#pragma once

#include "batch/resizer.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

constexpr int tool_memory_budget_mb = 1024;

int tool_runs(int processors, long long memory_mb, int budget_mb);
std::vector<std::string> tool_settings(int processors, int runs, int budget_mb);

struct EndedRun {
  int id = -1;
  ResizerRun run;
};

class RunPool {
public:
  virtual ~RunPool() = default;
  virtual bool start(int id, const ResizerCommand &cmd, bool must_be_new) = 0;
  virtual int running() const = 0;
  virtual std::vector<EndedRun> wait(int timeout_ms) = 0;
  virtual void stop_all(int grace_ms) = 0;
};

class ToolPool : public RunPool {
public:
  explicit ToolPool(std::vector<std::string> settings);
  ~ToolPool() override;
  ToolPool(const ToolPool &) = delete;
  ToolPool &operator=(const ToolPool &) = delete;

  bool start(int id, const ResizerCommand &cmd,
             bool must_be_new = false) override;
  int running() const override { return static_cast<int>(runs_.size()); }
  std::vector<EndedRun> wait(int timeout_ms) override;
  void stop_all(int grace_ms) override;

private:
  struct Run;
  std::vector<std::string> settings_;
  std::vector<std::unique_ptr<Run>> runs_;
};
