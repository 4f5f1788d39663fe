#include "batch/resizer.h"
#include "batch/tool_pool.h"
#include "unit/support/fake_resizer.h"
#include "unit/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>

namespace {

std::vector<std::string> words(const std::string &size,
                               const std::string &sharpen,
                               const std::string &source,
                               const std::string &target) {
  return {"./pixelGrind", size, sharpen, source, target};
}

// A reaped child is no longer ours: waitpid says so, and no zombie remains.
void expect_reaped(long pid) {
  ASSERT_GT(pid, 0);
  EXPECT_EQ(waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// One run through the pool, waited for to its end; each slice of the wait
// counted in waits.
ResizerRun run_once(const ResizerCommand &cmd, int *waits = nullptr) {
  ToolPool pool({});
  if (!pool.start(0, cmd))
    return ResizerRun{ResizerRun::failed, "could not start"};
  for (;;) {
    if (waits)
      ++*waits;
    std::vector<EndedRun> ended = pool.wait(100);
    if (!ended.empty())
      return ended[0].run;
  }
}

} // namespace

TEST(ResizerCommand, TextAndWordsFromTheSameValues) {
  struct Case {
    int w, h;
    double sharpen;
    const char *source, *folder, *name, *text;
  } cases[] = {
      {800, 0, 0.5, "/pics/a.jpg", "/out", "a_0001.jpg",
       "./pixelGrind 800x0 0.500000 \"/pics/a.jpg\" \"/out/a_0001.jpg\""},
      {0, 600, 0.0, "s", "o", "n", "./pixelGrind 0x600 0.000000 \"s\" \"o/n\""},
      {100000, 100000, 1.0, "s", "o", "n",
       "./pixelGrind 100000x100000 1.000000 \"s\" \"o/n\""},
      // Rounded like printf's %f; a folder ending in a separator gets another.
      {1, 2, 0.1234567, "s", "/out/", "n",
       "./pixelGrind 1x2 0.123457 \"s\" \"/out//n\""},
      {1, 2, 37.0, "s", "o", "n", "./pixelGrind 1x2 37.000000 \"s\" \"o/n\""},
      // Quotes stay in the text as they are; the words are what counts.
      {5, 5, 0.5, "my \"pic\".jpg", "o", "x y",
       "./pixelGrind 5x5 0.500000 \"my \"pic\".jpg\" \"o/x y\""},
  };
  for (const Case &c : cases) {
    ResizerCommand cmd;
    EXPECT_TRUE(build_resizer_command(c.w, c.h, c.sharpen, c.source, c.folder,
                                      c.name, cmd));
    EXPECT_EQ(cmd.text, c.text);
    ASSERT_EQ(cmd.words.size(), 5u);
    EXPECT_EQ(cmd.words[0], "./pixelGrind");
    EXPECT_EQ(cmd.words[3], c.source);
    EXPECT_EQ(cmd.words[4], std::string(c.folder) + "/" + c.name);
    // The text is the words joined, the paths in quotes.
    EXPECT_EQ(cmd.text, cmd.words[0] + " " + cmd.words[1] + " " + cmd.words[2] +
                            " \"" + cmd.words[3] + "\" \"" + cmd.words[4] +
                            "\"");
  }
}

TEST(ResizerCommand, LimitIsOneThousandTwentyFourCharacters) {
  // "./pixelGrind 800x0 0.500000 \"s\" \"o/" is 36 characters, then the
  // name, then the closing quote.
  const std::string fixed = "./pixelGrind 800x0 0.500000 \"s\" \"o/\"";
  ResizerCommand cmd;
  std::string name(resizer_command_limit - fixed.size(), 'n');
  EXPECT_TRUE(build_resizer_command(800, 0, 0.5, "s", "o", name, cmd));
  EXPECT_EQ(cmd.text.size(), 1024u);
  EXPECT_FALSE(build_resizer_command(800, 0, 0.5, "s", "o", name + "n", cmd));
}

// The tool is another program: a comma from the user's locale would be read
// as something else there.
TEST(ResizerCommand, PointAsDecimalSeparatorInAnyLocale) {
  TempFolder t;
  write_file(t.path("comma.def"), "LC_NUMERIC\ndecimal_point \",\"\n"
                                  "thousands_sep \".\"\ngrouping 3;3\n"
                                  "END LC_NUMERIC\n");
  write_file(t.path("mini.cm"), "<code_set_name> MINI\n<mb_cur_min> 1\n"
                                "<mb_cur_max> 1\nCHARMAP\n<U002C> /x2c COMMA\n"
                                "<U002E> /x2e FULL STOP\nEND CHARMAP\n");
  std::string make = "localedef -c -f '" + t.path("mini.cm") + "' -i '" +
                     t.path("comma.def") + "' '" + t.path("comma") +
                     "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0 && access(t.path("comma").c_str(), F_OK))
    GTEST_SKIP() << "localedef could not build a test locale";
  setenv("LOCPATH", t.root().c_str(), 1);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "comma"), nullptr);
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  EXPECT_STREQ(probe, "0,5"); // the locale is really in force

  ResizerCommand cmd;
  build_resizer_command(800, 0, 0.5, "s", "o", "n", cmd);
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  EXPECT_EQ(cmd.words[2], "0.500000");
  EXPECT_EQ(cmd.text, "./pixelGrind 800x0 0.500000 \"s\" \"o/n\"");
}

class RunResizer : public ::testing::Test {
protected:
  void SetUp() override {
    install_fake_resizer(folder.root());
    mkdir(folder.path("out").c_str(), 0777);
  }
  TempFolder folder;
  InFolder cd{folder.root()};
  std::string log = folder.path("runs.log");
};

// Shell syntax in a path is just bytes: each path reaches the tool as one
// argument and nothing in it runs.
TEST_F(RunResizer, HostilePathsArriveIntactAndRunNothing) {
  FakeResizerEnv env(log);
  const char *hostile[] = {"with space.jpg",
                           "quote\"inside.jpg",
                           "single'quote.jpg",
                           "$(touch pwned-dollar).jpg",
                           "a;touch pwned-semicolon;.jpg",
                           "`touch pwned-backtick`.jpg",
                           "new\nline.jpg",
                           "$HOME.jpg",
                           "-leading-dash.jpg",
                           "back\\slash.jpg"};
  for (const char *name : hostile) {
    std::string source = folder.path(std::string("in ") + name);
    ResizerCommand cmd;
    ASSERT_TRUE(build_resizer_command(640, 0, 0.25, source.c_str(),
                                      folder.path("out").c_str(), name, cmd));
    EXPECT_EQ(run_once(cmd).outcome, ResizerRun::done) << name;
    EXPECT_EQ(read_file(folder.path("out/") + name),
              "fake pixelGrind 640x0 0.250000\n")
        << name;
  }
  std::vector<FakeRun> runs = read_fake_runs(log);
  ASSERT_EQ(runs.size(), std::size(hostile));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::string name = hostile[i];
    EXPECT_EQ(runs[i].args,
              words("640x0", "0.250000", folder.path("in " + name),
                    folder.path("out/") + name));
  }
  // A shell would have made files named pwned-... in the working folder.
  for (const std::string &n : list_folder(folder.root()))
    EXPECT_NE(n.rfind("pwned", 0), 0u) << n;
  for (const std::string &n : list_folder(folder.path("out")))
    EXPECT_NE(n.rfind("pwned", 0), 0u) << n;
}

// The tool gets the null device as input and none of the program's files,
// not even one opened without close-on-exec; it runs in the program's folder.
TEST_F(RunResizer, ToolInheritsNoDescriptorAndReadsNothing) {
  FakeResizerEnv env(log);
  int leaky = open(log.c_str(), O_WRONLY | O_CREAT, 0644); // no O_CLOEXEC
  ASSERT_GE(leaky, 3);
  ResizerCommand cmd;
  build_resizer_command(1, 1, 0, "s", folder.path("out").c_str(), "t", cmd);
  EXPECT_EQ(run_once(cmd).outcome, ResizerRun::done);
  close(leaky);
  std::vector<FakeRun> runs = read_fake_runs(log);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].stdin_target, "/dev/null");
  EXPECT_EQ(runs[0].fds, "0 1 2");
  EXPECT_EQ(runs[0].cwd, folder.root());
  expect_reaped(runs[0].pid);
}

// A tool that cannot be started is no run, and nothing is left behind to
// reap.
TEST_F(RunResizer, ToolThatCannotStartFails) {
  ResizerCommand cmd;
  build_resizer_command(1, 1, 0, "s", "o", "t", cmd);
  unlink("pixelGrind");
  ToolPool pool({});
  EXPECT_FALSE(pool.start(0, cmd));
  // Present but not executable.
  write_file(folder.path("pixelGrind"), "not a program");
  EXPECT_FALSE(pool.start(1, cmd));
  EXPECT_EQ(pool.running(), 0);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// While the tool runs, the pool's wait gives the caller its turn about
// every 100 ms, and returns once the tool has ended, not a slice later.
TEST_F(RunResizer, TurnsWhileTheToolRuns) {
  FakeResizerEnv env(log, 1000);
  ResizerCommand cmd;
  build_resizer_command(1, 1, 0, "s", folder.path("out").c_str(), "t", cmd);
  int turns = 0;
  ResizerRun run = run_once(cmd, &turns);
  EXPECT_EQ(run.outcome, ResizerRun::done);
  // About one turn per 100 ms of the tool's run (a loaded machine may lose
  // some), and no busy loop.
  EXPECT_GE(turns, 3);
  EXPECT_LT(turns, 100);
  EXPECT_EQ(access(folder.path("out/t").c_str(), F_OK), 0);
  std::vector<FakeRun> runs = read_fake_runs(log);
  ASSERT_EQ(runs.size(), 1u);
  expect_reaped(runs[0].pid);
}

// A failed run says why in one line: the tool's own last line, made safe to
// show; without one, how the tool ended.
TEST_F(RunResizer, FailureReasons) {
  struct Case {
    const char *what, *message, *exit_status, *sleep_ms;
    std::string reason;
  } cases[] = {
      {"its last line", "first line\npixelGrind: a.jpg: not an image\n\n", "3",
       "0", "pixelGrind: a.jpg: not an image"},
      {"control characters escaped", "bad\x1b[31mred\tx", "3", "0",
       "bad\\x1B[31mred\\x09x"},
      {"no words, an exit code", "", "4", "0",
       "The resizer failed with exit code 4."},
  };
  for (const Case &c : cases) {
    setenv("FAKE_PIXELGRIND_MESSAGE", c.message, 1);
    setenv("FAKE_PIXELGRIND_EXIT", c.exit_status, 1);
    FakeResizerEnv env(log, 0, "none");
    ResizerCommand cmd;
    build_resizer_command(1, 1, 0, "s", folder.path("out").c_str(), "t", cmd);
    ResizerRun run = run_once(cmd);
    EXPECT_EQ(run.outcome, ResizerRun::failed) << c.what;
    EXPECT_EQ(run.reason, c.reason) << c.what;
  }
  unsetenv("FAKE_PIXELGRIND_MESSAGE");
  unsetenv("FAKE_PIXELGRIND_EXIT");

  // A reason without paths is cut only far beyond any the tool writes,
  // never inside a character.
  std::string long_line;
  for (int i = 0; i < 600; ++i)
    long_line += "\xC3\xA9";
  std::string cut = one_line_reason(long_line + "\n");
  EXPECT_LE(cut.size(), 1003u);
  EXPECT_GT(cut.size(), 900u);
  EXPECT_EQ(cut.substr(cut.size() - 3), "...");
  EXPECT_EQ(cut.size() % 2, 1u); // whole two-byte characters, then "..."
}

// A long path shortens the message, never the reason after it: the run's
// source and target are cut to their last part where the tool names them.
TEST(OneLineReason, LongPathsAreShortenedNotTheReason) {
  const std::string deep = "/" + std::string(250, 'd') + "/" +
                           std::string(120, 'e') + "/photo \xC3\xA9.jpg";
  const std::string target = "/out/" + std::string(400, 't') + "/x.jpg";
  const std::string reason = "cannot decode: Premature end of JPEG file";
  struct Case {
    std::string line, expected;
  } cases[] = {
      {"pixelGrind: " + deep + ": " + reason,
       "pixelGrind: .../photo \xC3\xA9.jpg: " + reason},
      {"pixelGrind: " + target + ": cannot write: Permission denied",
       "pixelGrind: .../x.jpg: cannot write: Permission denied"},
      // Short lines keep their paths whole.
      {"pixelGrind: /in/a.jpg: " + reason, "pixelGrind: /in/a.jpg: " + reason},
  };
  for (const Case &c : cases) {
    std::string got =
        one_line_reason("warning\n" + c.line + "\n", {deep, target});
    EXPECT_EQ(got, c.expected);
    EXPECT_LE(got.size(), 300u);
  }
}

// Asked to stop, a tool that would never end is ended: terminated, then
// killed after a short grace when it ignores that; nothing is left running.
TEST_F(RunResizer, StopEndsAToolThatNeverEnds) {
  FakeResizerEnv env(log, 600000);
  ResizerCommand cmd;
  build_resizer_command(1, 1, 0, "s", folder.path("out").c_str(), "t", cmd);
  auto started = std::chrono::steady_clock::now();
  ToolPool pool({});
  ASSERT_TRUE(pool.start(0, cmd));
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(pool.wait(100).empty());
  pool.stop_all(1000);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(pool.running(), 0);
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_NE(access(folder.path("out/t").c_str(), F_OK), 0);
  std::vector<FakeRun> runs = read_fake_runs(log);
  ASSERT_EQ(runs.size(), 1u);
  expect_reaped(runs[0].pid);
}
