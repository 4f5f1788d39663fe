#include "platform/process.h"
#include "unit/support/fake_resizer.h"
#include "unit/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <sys/wait.h>

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t)
      .count();
}

void expect_reaped(long pid) {
  ASSERT_GT(pid, 0);
  EXPECT_EQ(waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

struct PollingForced {
  explicit PollingForced(bool on) { force_process_polling(on); }
  ~PollingForced() { force_process_polling(false); }
};

} // namespace

// Both ways of waiting (process descriptor, and polling where there is
// none) return when the child ends, long before the slice is over, and
// leave nothing to reap.
TEST(ChildProcess, WaitEndsWithTheChildNotWithTheSlice) {
  for (bool polling : {false, true}) {
    PollingForced mode(polling);
    ChildProcess child;
    ASSERT_TRUE(child.start({"/bin/sleep", "0.2"}));
    long pid = child.id();
    EXPECT_FALSE(child.wait_for_end(20)) << "polling " << polling;
    auto begun = std::chrono::steady_clock::now();
    // A slice of a minute: returning at all before it is over shows that
    // the end was seen as it happened.
    EXPECT_TRUE(child.wait_for_end(60000)) << "polling " << polling;
    EXPECT_LT(seconds_since(begun), 30.0);
    EXPECT_EQ(child.id(), -1);
    EXPECT_TRUE(child.wait_for_end(100)); // and stays ended
    expect_reaped(pid);
  }
}

TEST(ChildProcess, AbandonedChildIsStillReaped) {
  long pid = -1;
  {
    ChildProcess child;
    ASSERT_TRUE(child.start({"/bin/sleep", "0.1"}));
    pid = child.id();
  }
  expect_reaped(pid);
}

TEST(ChildProcess, MissingProgramIsNotStarted) {
  TempFolder t;
  struct Case {
    std::vector<std::string> words;
  } cases[] = {
      {{}},
      {{t.path("absent")}},
      {{t.root()}},       // a folder
      {{"sleep", "0.1"}}, // no path: the search path is not used
  };
  for (const Case &c : cases) {
    ChildProcess child;
    EXPECT_FALSE(child.start(c.words));
    EXPECT_EQ(child.id(), -1);
    EXPECT_TRUE(child.wait_for_end(0));
  }
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Variables given for one child reach it, in place of the caller's of the
// same name; the caller's environment stays as it was.
TEST(ChildProcess, AddsVariablesForTheChildOnly) {
  setenv("MQ_TEST_KEPT", "kept", 1);
  setenv("MQ_TEST_SET", "caller", 1);
  ChildProcess child;
  ASSERT_TRUE(child.start({"/bin/sh", "-c",
                           "echo \"$MQ_TEST_KEPT $MQ_TEST_SET $MQ_TEST_NEW\" "
                           "\"$(env | grep -c '^MQ_TEST_SET=')\" >&2"},
                          true, {"MQ_TEST_SET=child", "MQ_TEST_NEW=1"}));
  ASSERT_TRUE(child.wait_for_end(10000));
  EXPECT_EQ(child.error_output(), "kept child 1 1\n");
  EXPECT_STREQ(getenv("MQ_TEST_SET"), "caller");
  EXPECT_EQ(getenv("MQ_TEST_NEW"), nullptr);
  unsetenv("MQ_TEST_KEPT");
  unsetenv("MQ_TEST_SET");
}
