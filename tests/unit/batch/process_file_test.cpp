#include "batch/output_name.h"
#include "batch/process_file.h"
#include "unit/support/batch_drop.h"
#include "unit/support/job_folder.h"
#include "unit/support/small_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

const char *const question =
    "File '%s' already exists!\nDo you want to overwrite?";

std::string question_for(const std::string &name) {
  std::string q = question;
  q.replace(q.find("%s"), 2, name);
  return q;
}

// One drop's worth of settings in the main window, a source folder "in"
// with a.jpg and b.jpg, an output folder "out", the fake tool in the
// working folder, and every message box answered by the test.
class ProcessFile : public ::testing::Test, protected JobFolder {
protected:
  void SetUp() override {
    write_file(source_a, "source a bytes");
    write_file(source_b, "source b bytes");
    job.output_folder = out.c_str();
    job.name_template = "[NAME]_####";
    job.width = 800;
    job.height = 0;
    job.counter_start = 1;
    job.skip_to_free = false;
    job.sharpen = 0.5;
    set_name_clock([] {
      return LocalTime{2025, 3, 3, 9, 5};
    }); // 03032025, 0905
    begin_drop();
  }
  void TearDown() override { set_name_clock(nullptr); }

  std::vector<FakeRun> runs() { return read_fake_runs(log); }
  void set_tool(bool present) {
    unlink(folder.path("pixelGrind").c_str());
    if (present)
      install_fake_resizer(folder.root());
  }
  std::vector<std::string> out_files() { return list_folder(out); }

  // The file dropped alone through the batch, numbered as the file at
  // position delta of a drop would be: its result; its skips are added to
  // skipped.
  FileResult drop_one(const std::string &path, int delta = 0,
                      std::function<void()> on_turn = nullptr) {
    Job numbered = job;
    numbered.counter_start = job.counter_start + delta;
    DropOutcome o = drop_through_batch(numbered, {path}, 1, on_turn);
    skipped += o.skipped;
    return o.results.at(0);
  }

  Job job;
  std::string source_a = folder.path("in/a.jpg");
  std::string source_b = folder.path("in/b.jpg");
  int skipped = 0;
};

} // namespace

TEST_F(ProcessFile, ResizeModeHandsTheToolItsWords) {
  EXPECT_EQ(drop_one(source_a.c_str(), 4), 0);
  std::vector<FakeRun> r = runs();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].args,
            (std::vector<std::string>{"./pixelGrind", "800x0", "0.500000",
                                      source_a, out + "/a_0005.jpg"}));
  EXPECT_EQ(out_files(), std::vector<std::string>{"a_0005.jpg"});
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(skipped, 0);
}

// Width and height are truncated toward zero and held to 0..100000; both 0
// is rename-only mode, which copies the file and keeps its extension.
TEST_F(ProcessFile, SizesDecideTheModeAndTheToolsSize) {
  struct Case {
    double w, h;
    const char *size; // nullptr: copied, not resized
  } cases[] = {
      {0.9, 0, nullptr},       {-20, 0, nullptr},       {0, -0.5, nullptr},
      {250000, 0, "100000x0"}, {800.7, 33.9, "800x33"}, {-20, 1e12, "0x100000"},
      {NAN, 0, nullptr},       {0, 1, "0x1"},
  };
  int counter = 0;
  job.name_template = "[NAME]_####.png";
  for (const Case &c : cases) {
    job.width = c.w;
    job.height = c.h;
    dialogs.shown.clear();
    std::size_t before = runs().size();
    EXPECT_EQ(drop_one(source_a.c_str(), counter), 0) << c.w;
    char name[32];
    std::snprintf(name, sizeof name, "a_%04d.%s", counter + 1,
                  c.size ? "png" : "jpg");
    std::vector<FakeRun> r = runs();
    if (c.size) {
      ASSERT_EQ(r.size(), before + 1) << c.w;
      EXPECT_EQ(r.back().args[1], c.size);
      EXPECT_EQ(r.back().args[4], out + "/" + name);
    } else {
      EXPECT_EQ(r.size(), before) << c.w << ": the tool ran";
      EXPECT_EQ(read_file(out + "/" + name), "source a bytes") << c.w;
    }
    EXPECT_TRUE(dialogs.shown.empty()) << c.w;
    ++counter;
  }
}

// Each failed precondition shows its one message, in this order, and
// nothing is written: in both modes, so the tool is asked for also when the
// file would only be copied.
TEST_F(ProcessFile, PreconditionsInOrder) {
  const std::string too_long(1025, 'x');
  struct Case {
    const char *what;
    std::string source;
    bool tool;
    std::string folder_text;
    std::string tmpl;
    std::string message;
  } cases[] = {
      {"source missing, tool missing too", folder.path("in/none.jpg"), false,
       "", "[NAME]", "Error: Cannot read input. Skipping file..."},
      {"dropped folder", folder.path("in"), true, out, "[NAME]",
       "Error: Cannot read input. Skipping file..."},
      {"tool missing, empty folder text too", source_a, false, "", "a!b",
       "Error: Installation incomplete, 'pixelGrind' is missing"},
      {"output folder not defined", source_a, true, "", "a!b",
       "Error: Output folder not defined"},
      {"forbidden character", source_a, true, out, "a!b",
       "'a!b' contains invalid chars!"},
      {"template too long", source_a, true, out, too_long,
       "Template name '" + too_long + "' is too long!"},
  };
  for (bool rename_only : {false, true}) {
    job.width = rename_only ? 0 : 800;
    for (const Case &c : cases) {
      set_tool(c.tool);
      job.output_folder = c.folder_text.c_str();
      job.name_template = c.tmpl.c_str();
      dialogs.shown.clear();
      EXPECT_NE(drop_one(c.source.c_str(), 0), 0) << c.what;
      ASSERT_EQ(dialogs.shown.size(), 1u) << c.what;
      EXPECT_EQ(dialogs.shown[0].kind, DialogKind::alert);
      EXPECT_EQ(dialogs.shown[0].text, c.message) << c.what;
      EXPECT_TRUE(out_files().empty()) << c.what;
      EXPECT_TRUE(runs().empty()) << c.what;
    }
  }
}

// Skip mode: the first file moves past a_0001 and a_0002 to a_0003 and
// counts two skips, so the second file of the drop starts at 1 + 2.
TEST_F(ProcessFile, SkipModeMovesToTheNextFreeCounter) {
  job.skip_to_free = true;
  write_file(out + "/a_0001.jpg", "old 1");
  write_file(out + "/a_0002.jpg", "old 2");
  DropOutcome o = drop_through_batch(job, {source_a, source_b});
  EXPECT_EQ(o.results, (std::vector<FileResult>{file_done, file_done}));
  EXPECT_EQ(o.skipped, 2);
  EXPECT_EQ(out_files(),
            (std::vector<std::string>{"a_0001.jpg", "a_0002.jpg", "a_0003.jpg",
                                      "b_0004.jpg"}));
  EXPECT_EQ(read_file(out + "/a_0001.jpg"), "old 1");
  EXPECT_TRUE(dialogs.shown.empty());
  skipped = 2;
  // A folder under the name is taken as well.
  mkdir((out + "/a_0005.jpg").c_str(), 0777);
  EXPECT_EQ(drop_one(source_a.c_str(), 4), 0);
  EXPECT_EQ(skipped, 3);
  EXPECT_EQ(runs().back().args[4], out + "/a_0006.jpg");
}

// 9999 skips are allowed, the 10000th is not; the skips already made stay
// counted.
TEST_F(ProcessFile, SkipBudgetOfNineThousandNineHundredNinetyNine) {
  job.skip_to_free = true;
  for (int i = 1; i <= 9999; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/a_%04d.jpg", i);
    write_file(out + name, "");
  }
  EXPECT_EQ(drop_one(source_a.c_str(), 0), 0);
  EXPECT_EQ(skipped, 9999);
  EXPECT_EQ(runs().back().args[4], out + "/a_10000.jpg");
  EXPECT_TRUE(dialogs.shown.empty());

  // Now a_10000.jpg exists too: one more skip than the budget holds.
  skipped = 5;
  EXPECT_NE(drop_one(source_a.c_str(), 0), 0);
  EXPECT_EQ(skipped, 5 + 9999);
  EXPECT_EQ(dialogs.texts(),
            std::vector<std::string>{
                "Cannot skip counter, no available file slot found!"});
  EXPECT_EQ(runs().size(), 1u);

  // A template without a counter names the same file at every attempt.
  dialogs.shown.clear();
  job.name_template = "fixed";
  write_file(out + "/fixed.jpg", "");
  skipped = 0;
  EXPECT_NE(drop_one(source_a.c_str(), 0), 0);
  EXPECT_EQ(skipped, 9999);
  EXPECT_EQ(dialogs.shown.size(), 1u);
}

// The question names the output name; "Yes" overwrites, "No" leaves all as
// it was without a word, "Always" overwrites and stops asking until the
// next drop.
TEST_F(ProcessFile, OverwriteQuestion) {
  write_file(out + "/a_0001.jpg", "old");
  write_file(out + "/b_0002.jpg", "old");

  dialogs.answers = {1}; // No
  EXPECT_NE(drop_one(source_a.c_str(), 0), 0);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].kind, DialogKind::choice);
  EXPECT_EQ(dialogs.shown[0].text, question_for("a_0001.jpg"));
  EXPECT_TRUE(runs().empty());
  EXPECT_EQ(read_file(out + "/a_0001.jpg"), "old");
  EXPECT_EQ(skipped, 0);

  dialogs.answers = {0}; // Yes
  EXPECT_EQ(drop_one(source_a.c_str(), 0), 0);
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_EQ(dialogs.shown.size(), 2u);

  dialogs.answers = {2}; // Always, then b is not asked
  DropOutcome o = drop_through_batch(job, {source_a, source_b});
  EXPECT_EQ(o.results, (std::vector<FileResult>{file_done, file_done}));
  EXPECT_EQ(runs().size(), 3u);
  EXPECT_EQ(dialogs.shown.size(), 3u);
  EXPECT_EQ(runs().back().args[4], out + "/b_0002.jpg");

  // A new drop asks again.
  dialogs.answers = {1};
  EXPECT_NE(drop_one(source_b.c_str(), 1), 0);
  EXPECT_EQ(dialogs.shown.size(), 4u);
  EXPECT_EQ(skipped, 0);
}

// Rename-only mode into the source's own folder under its own name: after
// "Yes" the source is its own target and stays as it is.
TEST_F(ProcessFile, RenameOnlyOntoTheSourceItself) {
  job.width = 0;
  job.output_folder = folder.path("in").c_str();
  job.name_template = "[NAME]";
  dialogs.answers = {0};
  EXPECT_EQ(drop_one(source_a.c_str(), 0), 0);
  EXPECT_EQ(dialogs.texts(), std::vector<std::string>{question_for("a.jpg")});
  EXPECT_EQ(read_file(source_a), "source a bytes");
  EXPECT_EQ(list_folder(folder.path("in")),
            (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

// The output folder's existence is not tested beforehand: the copy fails
// on it, the tool is started all the same and its failure is reported.
// Afterwards the job tells that the folder itself is the cause.
TEST_F(ProcessFile, MissingOutputFolder) {
  job.output_folder = folder.path("gone");
  job.width = 0;
  EXPECT_EQ(drop_one(source_a.c_str(), 0), folder_failed);
  EXPECT_EQ(dialogs.texts(),
            std::vector<std::string>{"Warning: Unable to perform copy "
                                     "operation! Code 3 (Could not write)\n"});
  job.width = 800;
  dialogs.shown.clear();
  EXPECT_EQ(drop_one(source_a.c_str(), 0), folder_failed);
  EXPECT_EQ(dialogs.texts(),
            std::vector<std::string>{"Error: Could not resize 'a.jpg':\n"
                                     "pixelGrind: " +
                                     folder.path("gone/a_0001.jpg") +
                                     ": cannot write"});
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0].args[4], folder.path("gone/a_0001.jpg"));
}

// A target path or command too long for its limit is refused, never cut,
// before anything is asked or written. The command's limit binds only when
// there is a command.
TEST_F(ProcessFile, OverlongPathOrCommandIsRefused) {
  const std::string far = folder.path(std::string(1100, 'd'));
  const std::string farther = folder.path(std::string(4100, 'd'));
  const std::string path_refused = "Error: Output path is longer than 4096 "
                                   "characters. Skipping file...";
  const std::string command_refused = "Error: Resizer command is longer than "
                                      "1024 characters. Skipping file...";
  const std::string copy_failed =
      "Warning: Unable to perform copy operation! Code 3 (Could not write)\n";
  struct Case {
    std::string folder_text;
    double width;
    std::string message;
  } cases[] = {
      {farther, 800, path_refused},
      {farther, 0, path_refused},
      {far, 800, command_refused},
      {far, 0, copy_failed}, // no command in rename-only mode
  };
  for (const Case &c : cases) {
    job.output_folder = c.folder_text.c_str();
    job.width = c.width;
    dialogs.shown.clear();
    EXPECT_NE(drop_one(source_a.c_str(), 0), 0);
    EXPECT_EQ(dialogs.texts(), std::vector<std::string>{c.message})
        << c.folder_text.size() << " " << c.width;
    EXPECT_TRUE(runs().empty());
  }
}

// Counter start and position are added without overflow: far beyond the
// range of int, the counter stays at its end.
TEST_F(ProcessFile, CounterStartTruncatedAndHeld) {
  struct Case {
    double start;
    int delta;
    const char *name;
  } cases[] = {
      {7.9, 0, "a_0007.jpg"},           {-2.5, 0, "a_-002.jpg"},
      {1e12, 3, "a_2147483647.jpg"},    {2147483647, 5, "a_2147483647.jpg"},
      {-1e12, -1, "a_-2147483648.jpg"},
  };
  job.width = 0;
  for (const Case &c : cases) {
    job.counter_start = c.start;
    EXPECT_EQ(drop_one(source_a.c_str(), c.delta), 0) << c.name;
    EXPECT_EQ(read_file(out + "/" + c.name), "source a bytes") << c.name;
    unlink((out + "/" + c.name).c_str());
  }
  EXPECT_TRUE(dialogs.shown.empty());
}

// With the real tool built beside the program, resize mode writes an image
// of the asked size under the expected name.
TEST_F(ProcessFile, RealToolWritesTheSizedImage) {
  const std::string real = std::string(MQ_BIN_DIR) + "/pixelGrind";
  if (access(real.c_str(), X_OK) != 0)
    GTEST_SKIP() << "pixelGrind is not built";
  unlink(folder.path("pixelGrind").c_str());
  ASSERT_EQ(symlink(real.c_str(), folder.path("pixelGrind").c_str()), 0);
  const std::string photo = folder.path("in/photo.png");
  if (std::system(("convert -size 640x480 gradient:red-blue '" + photo +
                   "' 2>/dev/null")
                      .c_str()) != 0)
    GTEST_SKIP() << "ImageMagick could not make a test image";

  job.width = 320;
  job.height = 0;
  job.sharpen = 0;
  EXPECT_EQ(drop_one(photo.c_str(), 0), 0);
  EXPECT_TRUE(dialogs.shown.empty());

  std::string size;
  const std::string ask =
      "identify -format '%w %h' '" + out + "/photo_0001.png' 2>/dev/null";
  if (FILE *p = popen(ask.c_str(), "r")) {
    char buf[64] = {};
    if (std::fgets(buf, sizeof buf, p))
      size = buf;
    pclose(p);
  }
  EXPECT_EQ(size, "320 240");
}

// A resize that fails is reported with the file's name and the tool's own
// reason; the job goes on to the next file as after any failure.
TEST_F(ProcessFile, FailedResizeIsReported) {
  setenv("FAKE_PIXELGRIND_MESSAGE", "pixelGrind: a.jpg: not an image\n", 1);
  setenv("FAKE_PIXELGRIND_EXIT", "3", 1);
  FakeResizerEnv quiet(log, 0, "none");
  EXPECT_EQ(drop_one(source_a.c_str(), 0), file_failed);
  unsetenv("FAKE_PIXELGRIND_MESSAGE");
  unsetenv("FAKE_PIXELGRIND_EXIT");
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].kind, DialogKind::alert);
  EXPECT_EQ(
      dialogs.shown[0].text,
      "Error: Could not resize 'a.jpg':\npixelGrind: a.jpg: not an image");
  EXPECT_TRUE(out_files().empty());
}

// The source is swapped while the overwrite question is open: for a pipe
// with no writer (which would block for ever) or a link to a huge file
// that is no regular file. Nothing hangs, nothing floods the disk, the old
// target stays.
TEST_F(ProcessFile, SourceSwappedWhileTheQuestionIsOpen) {
  job.width = 0;
  write_file(out + "/a_0001.jpg", "old");
  const std::string fifo = folder.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const char *swap_to : {"fifo", "/dev/zero"}) {
    SCOPED_TRACE(swap_to);
    set_dialog_handler([&](DialogKind, const std::string &) {
      unlink(source_a.c_str());
      EXPECT_EQ(
          symlink(swap_to[0] == '/' ? swap_to : fifo.c_str(), source_a.c_str()),
          0);
      return 0; // Yes
    });
    EXPECT_NE(drop_one(source_a.c_str(), 0), file_done);
    set_dialog_handler(nullptr);
    EXPECT_EQ(read_file(out + "/a_0001.jpg"), "old");
    EXPECT_EQ(out_files(), std::vector<std::string>{"a_0001.jpg"});
    unlink(source_a.c_str());
    write_file(source_a, "source a bytes");
  }
}

// Another program takes the name between the job's look and the write: in
// resize mode the tool finds it (the fake moves a file there just before it
// writes), in rename-only mode the copy (a file put there during a turn of
// a long copy). Its file stays; the clash rules then apply to that name as
// if it had been there from the start.
TEST_F(ProcessFile, ANameTakenWhileWritingFollowsTheClashRules) {
  const std::string big(9 << 20, 'a'); // turns between its chunks
  write_file(source_a, big);
  const std::string theirs = folder.path("theirs");
  struct Case {
    bool skip;
    int answer; // -1: no question
    FileResult result;
    const char *first; // what a_0001.jpg holds at the end: theirs or ours
    bool second;       // a_0002.jpg written
  } cases[] = {
      {true, -1, file_done, "theirs", true},
      {false, 0, file_done, "ours", false},     // Yes
      {false, 1, file_failed, "theirs", false}, // No
      {false, 2, file_done, "ours", false},     // Always
  };
  for (bool rename_only : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(rename_only ? "copy" : "tool") + " skip " +
                   std::to_string(c.skip) + " answer " +
                   std::to_string(c.answer));
      skipped = 0;
      dialogs.shown.clear();
      if (c.answer >= 0)
        dialogs.answers = {c.answer};
      job.skip_to_free = c.skip;
      job.width = rename_only ? 0 : 800;
      write_file(theirs, "theirs");
      setenv("FAKE_PIXELGRIND_RACE", theirs.c_str(), 1);
      FakeResizerEnv env(log, 0, "copy");
      const std::string first = out + "/a_0001.jpg";
      auto plant = [&] {
        if (link(theirs.c_str(), first.c_str()) == 0)
          unlink(theirs.c_str());
      };
      const std::size_t runs_before = runs().size();
      EXPECT_EQ(drop_one(source_a, 0,
                         rename_only ? std::function<void()>(plant) : nullptr),
                c.result);
      unsetenv("FAKE_PIXELGRIND_RACE");

      // Compared by size: a failure must not print megabytes.
      const std::string first_holds = read_file(first);
      EXPECT_EQ(first_holds.size(),
                std::string(c.first) == "ours" ? big.size() : 6u);
      std::vector<std::string> expected = {"a_0001.jpg"};
      if (c.second) {
        expected.push_back("a_0002.jpg");
        EXPECT_EQ(read_file(out + "/a_0002.jpg").size(), big.size());
      }
      EXPECT_EQ(out_files(), expected);
      EXPECT_EQ(skipped, c.skip ? 1 : 0);
      if (c.answer >= 0) {
        EXPECT_EQ(dialogs.texts(),
                  std::vector<std::string>{question_for("a_0001.jpg")});
      } else {
        EXPECT_TRUE(dialogs.shown.empty());
      }
      if (!rename_only) {
        // New only while the name was found free; told to replace once the
        // user said so.
        const std::vector<FakeRun> r = runs();
        ASSERT_GE(r.size(), runs_before + 1);
        EXPECT_EQ(r[runs_before].new_target, "1");
        if (r.size() > runs_before + 1) {
          EXPECT_EQ(r[runs_before + 1].new_target, c.skip ? "1" : "");
        }
      }
      for (const std::string &name : out_files())
        unlink((out + "/" + name).c_str());
    }
  }
}

// A full disk gets no box of the file's own: the batch says it once, with
// the file's name. The tool tells by its exit status.
TEST_F(ProcessFile, AFullDiskIsTheFoldersFailureSaidOnce) {
  setenv("FAKE_PIXELGRIND_MESSAGE",
         "pixelGrind: a.jpg: cannot write: No space left on device\n", 1);
  setenv("FAKE_PIXELGRIND_EXIT", "7", 1);
  FakeResizerEnv quiet(log, 0, "none");
  EXPECT_EQ(drop_one(source_a.c_str(), 0), folder_full);
  unsetenv("FAKE_PIXELGRIND_MESSAGE");
  unsetenv("FAKE_PIXELGRIND_EXIT");
  EXPECT_EQ(dialogs.texts(),
            std::vector<std::string>{"Error: No space left in the output "
                                     "folder '" +
                                     out + "': 'a.jpg' was not written."});
  EXPECT_TRUE(out_files().empty());
}

// The copy on a real full disk: a small file system of its own, mounted in
// a child's private mount namespace, which goes with the child.
TEST_F(ProcessFile, ACopyOntoAFullDiskIsSaidOnce) {
  write_file(source_a, std::string(1 << 20, 'a'));
  write_file(out + "/old.jpg", "old");
  job.width = 0;
  job.name_template = "[NAME]";
  const SmallFolderRun run = in_small_folder(out, "old.jpg", "old", [&] {
    return drop_one(source_a.c_str(), 0) == folder_full &&
           dialogs.shown.size() == 1 &&
           list_folder(out) == std::vector<std::string>{"old.jpg"};
  });
  if (run == small_folder_unavailable)
    GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(run, small_folder_passed);
}

// Two programs drop 30 files each into one folder at once, in both modes:
// no file replaces another. In skip mode every file finds a name of its
// own; with the question answered "No", every file is either written or
// declined, never lost in silence.
TEST_F(ProcessFile, TwoProgramsWritingIntoOneFolderLoseNothing) {
  constexpr int files = 30;
  std::vector<std::string> sources[2];
  for (int who = 0; who < 2; ++who)
    for (int i = 0; i < files; ++i) {
      sources[who].push_back(folder.path("in/s" + std::to_string(who) + "_" +
                                         std::to_string(i) + ".jpg"));
      write_file(sources[who].back(), "program " + std::to_string(who) +
                                          " file " + std::to_string(i));
    }
  job.name_template = "New_name#.jpg";
  FakeResizerEnv env(log, 0, "copy");
  for (bool rename_only : {true, false}) {
    for (bool skip : {true, false}) {
      SCOPED_TRACE(std::string(rename_only ? "copy" : "tool") +
                   (skip ? " skip" : " question"));
      job.width = rename_only ? 0 : 800;
      job.skip_to_free = skip;
      pid_t pid[2];
      for (int who = 0; who < 2; ++who) {
        pid[who] = fork();
        if (pid[who] == 0) {
          int asked = 0;
          set_dialog_handler([&](DialogKind kind, const std::string &) {
            asked += kind == DialogKind::choice;
            return 1; // No
          });
          drop_through_batch(job, sources[who], rename_only ? 1 : 4);
          _exit(asked);
        }
      }
      int declined = 0;
      for (pid_t p : pid) {
        int status = 0;
        waitpid(p, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        declined += WEXITSTATUS(status);
      }
      std::set<std::string> contents;
      for (const std::string &name : out_files()) {
        EXPECT_TRUE(contents.insert(read_file(out + "/" + name)).second)
            << name << " written twice";
        EXPECT_EQ(name.compare(0, 8, "New_name"), 0) << name;
      }
      EXPECT_EQ(contents.size() + declined, 2u * files);
      if (skip) {
        EXPECT_EQ(declined, 0);
      }
      for (const std::string &name : out_files())
        unlink((out + "/" + name).c_str());
    }
  }
}

// The counter start after a drop stays a counter value: near the top of the
// range it stops there rather than wrapping to negative counters.
TEST(NextCounterStart, HeldToTheRangeOfInt) {
  EXPECT_EQ(next_counter_start(1, 3, 2), 6);
  EXPECT_EQ(next_counter_start(2.7, 2, 0), 4);
  EXPECT_EQ(next_counter_start(2147483640.0, 5, 0), 2147483645);
  EXPECT_EQ(next_counter_start(2147483645.0, 5, 3), 2147483647);
  EXPECT_EQ(next_counter_start(1e12, 1, 0), 2147483647);
  EXPECT_EQ(next_counter_start(-2147483648.0, -5, 0), -2147483647 - 1);
  EXPECT_EQ(next_counter_start(NAN, 2, 0), 2);
}
