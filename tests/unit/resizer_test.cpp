#include "batch/resizer.h"
#include "ui/progress_window.h"
#include "unit/support/fake_resizer.h"
#include "unit/support/temp_folder.h"
#include "unit/support/x_display.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>

#include <gtest/gtest.h>

#include <cerrno>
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
    EXPECT_TRUE(run_resizer(cmd)) << name;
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
  EXPECT_TRUE(run_resizer(cmd));
  close(leaky);
  std::vector<FakeRun> runs = read_fake_runs(log);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].stdin_target, "/dev/null");
  EXPECT_EQ(runs[0].fds, "0 1 2");
  EXPECT_EQ(runs[0].cwd, folder.root());
  expect_reaped(runs[0].pid);
}

TEST_F(RunResizer, ToolThatCannotStartIsSilentlyNotStarted) {
  ResizerCommand cmd;
  build_resizer_command(1, 1, 0, "s", "o", "t", cmd);
  unlink("pixelGrind");
  EXPECT_FALSE(run_resizer(cmd));
  // Present but not executable.
  write_file(folder.path("pixelGrind"), "not a program");
  EXPECT_FALSE(run_resizer(cmd));
  // Nothing was left behind to reap.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

namespace {
int turns = 0;
void count_turn(void *) { ++turns; }
} // namespace

// While the tool runs, every cycle gives the toolkit a turn and shows the
// progress window again, even after the user closed it.
TEST_F(RunResizer, WaitCycleShowsProgressWindowUntilToolEnds) {
  if (!use_test_display())
    return;
  if (!progress_window)
    build_progress_window();
  progress_window->hide();
  FakeResizerEnv env(log, 1000);
  ResizerCommand cmd;
  build_resizer_command(1, 1, 0, "s", folder.path("out").c_str(), "t", cmd);

  turns = 0;
  Fl::add_check(count_turn);
  EXPECT_TRUE(run_resizer(cmd));
  Fl::remove_check(count_turn);

  EXPECT_TRUE(progress_window->shown());
  EXPECT_TRUE(progress_window->visible());
  // About one turn per 100 ms of the tool's run (a loaded machine may lose
  // some), and no busy loop.
  EXPECT_GE(turns, 3);
  EXPECT_LT(turns, 100);
  // The result is there when the call returns.
  EXPECT_EQ(access(folder.path("out/t").c_str(), F_OK), 0);
  std::vector<FakeRun> runs = read_fake_runs(log);
  ASSERT_EQ(runs.size(), 1u);
  expect_reaped(runs[0].pid);
  progress_window->hide();
}
