// The drop's batch driven without windows.
//
//   FakeClock            milliseconds that pass only when a FakePool waits.
//   FakePool pool(clock) runs that end when their script says: each started
//                        run asks pool.script(cmd) how long it takes and how
//                        it ends (done: the target written, holding
//                        "resized <source>"; failed with a reason; taken:
//                        another program's file turns up at the target as
//                        the run ends). A run told new-only whose target
//                        exists when it ends is taken, as the real tool's.
//                        pool.started: every start, with the clock's time.
//   ScriptedWindows w    the windows' side: the drop's entries, the job the
//                        controls hold, a record of titles and bar values,
//                        on_turn called in every turn of the event loop,
//                        stop_at: Abort Process at that time on the clock.
//   drop_through_batch(job, paths, runs, on_turn)   one drop through the
//                        real batch and the real tool pool (the tool the
//                        test folder holds), on_turn in every turn of the
//                        event loop; the drop's skips and per-file results.
#pragma once

#include "batch/drop_batch.h"
#include "platform/file_status.h"
#include "platform/path_separator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

struct FakeClock {
  long now = 0;
};

struct FakeRunScript {
  long ms = 100;
  ResizerRun::Outcome outcome = ResizerRun::done;
  std::string reason;
};

class FakePool : public RunPool {
public:
  explicit FakePool(FakeClock &clock) : clock_(clock) {}

  struct Started {
    int id;
    std::vector<std::string> words;
    bool must_be_new;
    long at;
  };

  std::function<FakeRunScript(const ResizerCommand &)> script;
  std::vector<Started> started;
  int most_at_once = 0;
  int stopped = 0;

  bool start(int id, const ResizerCommand &cmd, bool must_be_new) override {
    FakeRunScript s = script ? script(cmd) : FakeRunScript();
    started.push_back({id, cmd.words, must_be_new, clock_.now});
    runs_.push_back({id, cmd.words, must_be_new, clock_.now + s.ms, s});
    most_at_once = std::max(most_at_once, running());
    return true;
  }
  int running() const override { return static_cast<int>(runs_.size()); }

  std::vector<EndedRun> wait(int timeout_ms) override {
    long until = clock_.now + timeout_ms;
    for (const Run &r : runs_)
      until = std::min(until, r.end);
    clock_.now = std::max(clock_.now, until);
    std::vector<EndedRun> ended;
    for (auto it = runs_.begin(); it != runs_.end();) {
      if (it->end > clock_.now) {
        ++it;
        continue;
      }
      ended.push_back({it->id, finish(*it)});
      it = runs_.erase(it);
    }
    return ended;
  }

  void stop_all(int) override {
    stopped += running();
    runs_.clear();
  }

private:
  struct Run {
    int id;
    std::vector<std::string> words;
    bool must_be_new;
    long end;
    FakeRunScript script;
  };

  static void put(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  ResizerRun finish(const Run &r) {
    ResizerRun run;
    const std::string &target = r.words.back();
    run.outcome = r.script.outcome;
    run.reason = r.script.reason;
    if (run.outcome == ResizerRun::taken)
      put(target, "other program");
    if (run.outcome == ResizerRun::done) {
      if (r.must_be_new && path_exists(target.c_str()))
        run.outcome = ResizerRun::taken;
      else
        put(target, "resized " + std::string(base_name(r.words[3].c_str())));
    }
    return run;
  }

  FakeClock &clock_;
  std::vector<Run> runs_;
};

class ScriptedWindows : public BatchWindows {
public:
  explicit ScriptedWindows(FakeClock &clock) : clock_(clock) {}

  std::vector<std::string> entries;
  Job job;
  std::function<void()> on_turn;
  long stop_at = -1;
  // "name@time" for titles, "count@time" for the bar.
  std::vector<std::string> titles, bars;
  std::vector<long> jobs_read_at;

  std::string entry(int index) override {
    return entries.at(static_cast<std::size_t>(index));
  }
  Job next_job() override {
    jobs_read_at.push_back(clock_.now);
    return job;
  }
  void waiting_for(const std::string &path) override {
    titles.push_back(std::string(base_name(path.c_str())) + "@" +
                     std::to_string(clock_.now));
  }
  void files_done(int count) override {
    bars.push_back(std::to_string(count) + "@" + std::to_string(clock_.now));
  }
  void let_windows_run() override {
    // A batch that turns for ever without its runs going on is a fault.
    if (++turns_ > 1000000) {
      ADD_FAILURE() << "the batch turns without end";
      stop_at = 0;
    }
    if (on_turn)
      on_turn();
  }
  bool stop_asked() override { return stop_at >= 0 && clock_.now >= stop_at; }

private:
  FakeClock &clock_;
  long turns_ = 0;
};

struct DropOutcome {
  int skipped = 0;
  std::vector<FileResult> results;
};

inline DropOutcome drop_through_batch(const Job &job,
                                      const std::vector<std::string> &paths,
                                      int runs = 1,
                                      std::function<void()> on_turn = nullptr) {
  FakeClock unused;
  ScriptedWindows windows(unused);
  windows.on_turn = std::move(on_turn);
  windows.entries = paths;
  windows.job = job;
  ToolPool pool(tool_settings(2, runs, tool_memory_budget_mb));
  DropBatch batch(windows, pool, static_cast<int>(paths.size()), runs);
  batch.run();
  DropOutcome out;
  out.skipped = batch.skipped();
  for (int i = 0; i < static_cast<int>(paths.size()); ++i)
    out.results.push_back(batch.result(i));
  return out;
}
