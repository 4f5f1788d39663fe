/*
 * Checks how many tools may run at once and what settings each is given, then runs real children
 * through ChildProcess and ToolPool. Small shell scripts and sleeps stand in for the resizer, so a
 * test chooses how and when a child ends. Time bounds sit well below the 30-second sleeps, so a
 * wait or stop that merely outlasted the sleepers would fail.
 */
#include "batch/tool_pool.h"
#include "platform/process.h"
#include "platform/processors.h"
#include "unit/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <sys/wait.h>

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t)
      .count();
}

// sh -c takes the word after the script as $0, so target is passed along without being run. The
// added ":" succeeds, so a script that reaches its end exits 0 and one meant to fail must call
// exit itself.
ResizerCommand shell(const std::string &script, const std::string &target) {
  ResizerCommand cmd;
  // The last word stands where the tool's target does.
  cmd.words = {"/bin/sh", "-c", script + "; : \"$0\"", target};
  return cmd;
}

// The polling switch outlives a single call, so the destructor turns it off even when a failed
// ASSERT leaves the test early.
struct PollingForced {
  explicit PollingForced(bool on) { force_process_polling(on); }
  ~PollingForced() { force_process_polling(false); }
};

} // namespace

TEST(ToolPool, RunsFromProcessorsAndFreeMemory) {
  struct Case {
    int processors;
    long long memory_mb;
    // The smaller of processors and memory divided by 1024, rounded down, but at least 1: 4095 MB
    // gives 3 on 4 processors. A memory of -1 leaves the processors alone to decide.
    int runs;
  } cases[] = {
      {2, 23000, 2}, {16, 3000, 2},  {16, 500, 1},
      {8, -1, 8},    {0, 100000, 1}, {4, 4096, 4},
      {4, 4095, 3},  {1, 100000, 1}, {64, 1 << 20, 64},
  };
  for (const Case &c : cases)
    EXPECT_EQ(tool_runs(c.processors, c.memory_mb, 1024), c.runs)
        << c.processors << " processors, " << c.memory_mb << " MB";
  EXPECT_GE(usable_processors(), 1);
  EXPECT_GT(available_memory_mb(), 0);
}

TEST(ToolPool, EachRunIsToldItsShareAndBudget) {
  struct Case {
    int processors, runs;
    // Processors divided by runs, rounded down and at least 1: 16 over 4 gives 4, 2 over 4 gives
    // 1.
    const char *threads;
  } cases[] = {
      {2, 2, "1"}, {16, 4, "4"}, {2, 4, "1"}, {3, 2, "1"}, {8, 1, "8"}};
  for (const Case &c : cases)
    EXPECT_EQ(tool_settings(c.processors, c.runs, 1024),
              (std::vector<std::string>{std::string("PIXELGRIND_THREADS=") +
                                            c.threads,
                                        "PIXELGRIND_MEMORY_MB=1024"}));
}

// Settings go in or over the caller's environment, for that child only.
TEST(ChildProcess, SettingsJoinTheEnvironment) {
  TempFolder t;
  setenv("MQ_TEST_KEPT", "kept", 1);
  setenv("MQ_TEST_REPLACED", "old", 1);
  ChildProcess child;
  ASSERT_TRUE(
      child.start({"/bin/sh", "-c",
                   "printf '%s|%s|%s' \"$MQ_TEST_KEPT\" \"$MQ_TEST_REPLACED\" "
                   "\"$MQ_TEST_ADDED\" > \"$0\"",
                   t.path("env")},
                  false, {"MQ_TEST_REPLACED=new", "MQ_TEST_ADDED=added"}));
  // The file is complete only once the child has ended, so it is read after this loop.
  while (!child.wait_for_end(1000)) {
  }
  EXPECT_EQ(read_file(t.path("env")), "kept|new|added");
  EXPECT_STREQ(getenv("MQ_TEST_REPLACED"), "old");
  unsetenv("MQ_TEST_KEPT");
  unsetenv("MQ_TEST_REPLACED");
}

// The wait returns at the first end, whichever child it is, and reaps only
// what has ended; by descriptor and by polling alike.
TEST(ChildProcess, WaitForAnyEndsWithTheFirstChild) {
  for (bool polling : {false, true}) {
    PollingForced mode(polling);
    ChildProcess slow1, quick, slow2, never_started;
    ASSERT_TRUE(slow1.start({"/bin/sleep", "30"}));
    ASSERT_TRUE(quick.start({"/bin/sleep", "0.2"}));
    ASSERT_TRUE(slow2.start({"/bin/sleep", "30"}));
    // Taken before the wait, because id() is -1 once the child is reaped.
    long quick_pid = quick.id();
    std::vector<ChildProcess *> all = {&slow1, &never_started, &quick, &slow2};
    auto begun = std::chrono::steady_clock::now();
    wait_for_any(all, 60000);
    EXPECT_LT(seconds_since(begun), 20.0) << "polling " << polling;
    EXPECT_EQ(quick.id(), -1);
    EXPECT_EQ(quick.exit_code(), 0);
    EXPECT_EQ(waitpid(static_cast<pid_t>(quick_pid), nullptr, WNOHANG), -1);
    EXPECT_GT(slow1.id(), 0);
    EXPECT_GT(slow2.id(), 0);
    // A slice with nothing ending is waited out.
    begun = std::chrono::steady_clock::now();
    // The list still holds the ended child and the one never started; neither may cut this wait
    // short.
    wait_for_any(all, 100);
    EXPECT_GE(seconds_since(begun), 0.09);
    slow1.stop(0);
    slow2.stop(0);
  }
}

TEST(ToolPool, EndedRunsComeBackWithTheirOutcome) {
  TempFolder t;
  ToolPool pool({"PIXELGRIND_THREADS=1"});
  ASSERT_TRUE(pool.start(7, shell("exit 0", t.path("a"))));
  ASSERT_TRUE(
      pool.start(8, shell("echo 'cannot decode' >&2; exit 3", t.path("b"))));
  ASSERT_TRUE(pool.start(9, shell("sleep 30", t.path("c"))));
  // A program that does not exist makes start fail, and the run is not counted as running.
  EXPECT_FALSE(pool.start(10, ResizerCommand{"", {t.path("absent")}}));
  EXPECT_EQ(pool.running(), 3);

  std::vector<EndedRun> ended;
  auto begun = std::chrono::steady_clock::now();
  // The two short runs may end in one slice or in separate ones, in either order, so they are
  // gathered and then sorted by id.
  while (ended.size() < 2 && seconds_since(begun) < 20)
    for (EndedRun &e : pool.wait(100))
      ended.push_back(e);
  ASSERT_EQ(ended.size(), 2u);
  std::sort(ended.begin(), ended.end(),
            [](const EndedRun &a, const EndedRun &b) { return a.id < b.id; });
  EXPECT_EQ(ended[0].id, 7);
  EXPECT_EQ(ended[0].run.outcome, ResizerRun::done);
  EXPECT_EQ(ended[1].id, 8);
  EXPECT_EQ(ended[1].run.outcome, ResizerRun::failed);
  EXPECT_EQ(ended[1].run.reason, "cannot decode");
  EXPECT_EQ(pool.running(), 1);

  // One that ignores the request to end is ended after the grace.
  ASSERT_TRUE(pool.start(11, shell("trap '' TERM; sleep 30", t.path("d"))));
  begun = std::chrono::steady_clock::now();
  // Run 9 is still sleeping too, so this has to end both, and neither is reported by a later wait.
  pool.stop_all(300);
  EXPECT_LT(seconds_since(begun), 10.0);
  EXPECT_EQ(pool.running(), 0);
  EXPECT_TRUE(pool.wait(0).empty());
}
