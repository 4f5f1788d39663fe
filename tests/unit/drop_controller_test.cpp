#include "app/drop_controller.h"
#include "batch/process_file.h"
#include "platform/processors.h"
#include "ui/info_window.h"
#include "ui/main_window.h"
#include "ui/progress_window.h"
#include "unit/support/job_folder.h"
#include "unit/support/x_display.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Value_Input.H>
#include <FL/Fl_Value_Slider.H>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// A drop as the platform would hand it over, with a record of how the
// driver used it. An entry that does not fit the buffer comes back empty,
// as the platform's does.
struct FakeDrop {
  std::vector<std::string> paths;
  std::vector<int> asked;
  std::vector<std::size_t> sizes;
  int released = 0;
  bool asked_after_release = false;

  DroppedFiles services() {
    return DroppedFiles{
        this,
        [](void *h) {
          auto *d = static_cast<FakeDrop *>(h);
          d->asked_after_release |= d->released > 0;
          return static_cast<int>(d->paths.size());
        },
        [](void *h, int i, char *buf, std::size_t size) {
          auto *d = static_cast<FakeDrop *>(h);
          d->asked_after_release |= d->released > 0;
          d->asked.push_back(i);
          d->sizes.push_back(size);
          const std::string &p = d->paths.at(static_cast<std::size_t>(i));
          if (p.size() + 1 <= size)
            std::memcpy(buf, p.c_str(), p.size() + 1);
        },
        [](void *h) { ++static_cast<FakeDrop *>(h)->released; }};
  }
};

// How many resizer runs a drop may have going at once, for a test's life.
struct ToolRuns {
  explicit ToolRuns(int n) {
    setenv("MARBELQUIST_TOOL_RUNS", std::to_string(n).c_str(), 1);
  }
  ~ToolRuns() { unsetenv("MARBELQUIST_TOOL_RUNS"); }
  ToolRuns(const ToolRuns &) = delete;
  ToolRuns &operator=(const ToolRuns &) = delete;
};

// Rename-only mode (width and height 0) into "out", sources in "in", the
// fake tool present so that the job's installation check passes, and every
// message box answered by the test. Every test runs with one resizer run at
// a time (the order of old) and with four.
class DropDriver : public ::testing::TestWithParam<int>, protected JobFolder {
protected:
  void SetUp() override {
    ASSERT_TRUE(use_test_display());
    runs_ = std::make_unique<ToolRuns>(GetParam());
    if (!main_window)
      build_main_window();
    if (!progress_window)
      build_progress_window();
    if (!info_window)
      build_info_window();
    output_folder_field->value(out.c_str());
    template_input->value("[NAME]_#");
    width_input->value(0);
    height_input->value(0);
    counter_input->value(1);
    skip_to_free_button->value(0);
    main_window->resize(100, 100, 640, 185);
  }
  void TearDown() override {
    runs_.reset();
    progress_window->hide();
    info_window->hide();
    Fl::wait(0.01);
  }

  std::unique_ptr<ToolRuns> runs_;

  // name may lead through a subfolder of "in", made when missing.
  std::string source(const std::string &name) {
    std::size_t slash = name.rfind('/');
    if (slash != std::string::npos)
      mkdir(folder.path("in/" + name.substr(0, slash)).c_str(), 0777);
    std::string p = folder.path("in/" + name);
    write_file(p, "bytes of " + name);
    return p;
  }
  std::vector<std::string> out_files() { return list_folder(out); }
  int drop(FakeDrop &d) { return on_files_dropped(d.services()); }
};

// Counts the runs going: started (in the log) and not finished (no target
// yet), and keeps the most seen at once.
struct GoingRuns {
  std::string log;
  int most;
};

void count_going_runs(void *data) {
  auto *w = static_cast<GoingRuns *>(data);
  int going = 0;
  for (const FakeRun &r : read_fake_runs(w->log))
    if (r.args.size() == 5 && access(r.args[4].c_str(), F_OK) != 0)
      ++going;
  w->most = std::max(w->most, going);
  Fl::repeat_timeout(0.02, count_going_runs, data);
}

// Presses Abort Process once the wanted number of runs has started.
struct RunsToAbort {
  std::string log;
  std::size_t wanted;
  std::vector<long> pids;
};

void abort_once_all_run(void *data) {
  auto *w = static_cast<RunsToAbort *>(data);
  std::vector<FakeRun> runs = read_fake_runs(w->log);
  if (runs.size() < w->wanted) {
    Fl::repeat_timeout(0.02, abort_once_all_run, data);
    return;
  }
  for (const FakeRun &r : runs)
    w->pids.push_back(r.pid);
  abort_button->do_callback();
}

} // namespace

INSTANTIATE_TEST_SUITE_P(ToolRuns, DropDriver, ::testing::Values(1, 4),
                         [](const auto &info) {
                           return "runs" + std::to_string(info.param);
                         });

TEST_P(DropDriver, ThreeFilesTakeConsecutiveCountersAndAdvanceTheStart) {
  info_window->show();
  FakeDrop d;
  d.paths = {source("a.jpg"), source("b b.jpg"), source("c\xC3\xA9.jpg")};
  EXPECT_EQ(drop(d), 1);
  EXPECT_EQ(out_files(), (std::vector<std::string>{"a_1.jpg", "b b_2.jpg",
                                                   "c\xC3\xA9_3.jpg"}));
  EXPECT_EQ(read_file(out + "/b b_2.jpg"), "bytes of b b.jpg");
  EXPECT_EQ(counter_input->value(), 4.0);
  EXPECT_EQ(d.asked, (std::vector<int>{0, 1, 2}));
  // The platform is offered one byte less than the buffer holds.
  EXPECT_EQ(d.sizes, std::vector<std::size_t>(3, sizeof dropped_path - 1));
  EXPECT_EQ(d.released, 1);
  EXPECT_FALSE(d.asked_after_release);
  EXPECT_EQ(progress_bar->minimum(), 0.0f);
  EXPECT_EQ(progress_bar->maximum(), 3.0f);
  EXPECT_EQ(progress_bar->value(), 3.0f);
  EXPECT_STREQ(progress_window->label(), "Working on c\xC3\xA9.jpg ...");
  EXPECT_FALSE(progress_window->visible());
  EXPECT_FALSE(info_window->visible());
  EXPECT_TRUE(dialogs.shown.empty());

  // The next drop goes on from there.
  FakeDrop again;
  again.paths = {source("d.jpg")};
  drop(again);
  EXPECT_EQ(counter_input->value(), 5.0);
  EXPECT_EQ(read_file(out + "/d_4.jpg"), "bytes of d.jpg");
}

// Each row: counter start, skip mode, targets already there, the drop's
// entries ("" an entry that comes back empty, "missing" a source that cannot
// be read), the files written and the counter start afterwards.
TEST_P(DropDriver, CountersOfEveryFileAndTheAdvance) {
  struct Case {
    const char *what;
    double start;
    bool skip;
    std::vector<std::string> existing, entries, written;
    double after;
    std::size_t alerts;
  } cases[] = {
      {"truncated start", 2.7, false, {}, {"a", "b"}, {"a_2", "b_3"}, 4, 0},
      {"negative start truncates toward zero",
       -1.5,
       false,
       {},
       {"a", "b"},
       {"a_-1", "b_0"},
       1,
       0},
      {"skip mode passes over taken numbers",
       1,
       true,
       {"x_1", "x_2"},
       {"a", "b", "c"},
       {"x_1", "x_2", "x_3", "x_4", "x_5"},
       6,
       0},
      {"a failing file keeps its number",
       1,
       false,
       {},
       {"a", "missing", "c"},
       {"a_1", "c_3"},
       4,
       1},
      {"an empty entry keeps its number",
       1,
       false,
       {},
       {"a", "", "c"},
       {"a_1", "c_3"},
       4,
       0},
      {"only empty entries", 7, false, {}, {"", ""}, {}, 9, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string &f : out_files())
      unlink((out + "/" + f).c_str());
    for (const std::string &e : c.existing)
      write_file(out + "/" + e + ".jpg", "taken");
    counter_input->value(c.start);
    skip_to_free_button->value(c.skip);
    template_input->value(c.skip ? "x_#" : "[NAME]_#");
    dialogs.shown.clear();

    FakeDrop d;
    for (const std::string &e : c.entries)
      d.paths.push_back(e.empty()        ? ""
                        : e == "missing" ? folder.path("in/missing.jpg")
                                         : source(e + ".jpg"));
    drop(d);

    std::vector<std::string> written;
    for (const std::string &w : c.written)
      written.push_back(w + ".jpg");
    EXPECT_EQ(out_files(), written);
    EXPECT_EQ(counter_input->value(), c.after);
    EXPECT_EQ(dialogs.shown.size(), c.alerts);
    EXPECT_EQ(d.released, 1);
    EXPECT_FALSE(progress_window->visible());
  }
}

// Abort Process pressed while the first of five files is in progress (here:
// while its overwrite question is open): that file is finished, no other is
// started, and the counter still moves past all five.
TEST_P(DropDriver, AbortStopsAfterTheCurrentFile) {
  FakeDrop d;
  for (const char *n : {"a", "b", "c", "d", "e"})
    d.paths.push_back(source(std::string(n) + ".jpg"));
  write_file(out + "/a_1.jpg", "old");
  set_dialog_handler([](DialogKind, const std::string &) {
    EXPECT_TRUE(progress_window->visible());
    EXPECT_TRUE(abort_button->active());
    abort_button->do_callback();
    return 0; // Yes: overwrite
  });
  abort_requests = 7; // from an earlier drop
  abort_button->deactivate();
  drop(d);
  EXPECT_EQ(out_files(), std::vector<std::string>{"a_1.jpg"});
  EXPECT_EQ(read_file(out + "/a_1.jpg"), "bytes of a.jpg");
  EXPECT_EQ(d.asked, std::vector<int>{0});
  EXPECT_EQ(counter_input->value(), 6.0);
  EXPECT_EQ(d.released, 1);
  EXPECT_EQ(abort_requests, 1);
  EXPECT_FALSE(abort_button->active()); // until the next drop
  EXPECT_FALSE(progress_window->visible());

  set_dialog_handler(nullptr);
  FakeDrop next;
  next.paths = {source("f.jpg")};
  drop(next);
  EXPECT_EQ(abort_requests, 0);
  EXPECT_TRUE(abort_button->active());
  EXPECT_EQ(read_file(out + "/f_6.jpg"), "bytes of f.jpg");
}

// A drop without files hides the information window and is released, and
// nothing else happens.
TEST_P(DropDriver, EmptyDropOnlyHidesTheInformationWindow) {
  info_window->show();
  counter_input->value(3);
  progress_bar->value(2);
  FakeDrop d;
  EXPECT_EQ(drop(d), 1);
  EXPECT_FALSE(info_window->visible());
  EXPECT_FALSE(progress_window->shown());
  EXPECT_EQ(d.released, 1);
  EXPECT_TRUE(d.asked.empty());
  EXPECT_EQ(counter_input->value(), 3.0);
  EXPECT_EQ(progress_bar->value(), 2.0f);
}

// Checked while each file's job runs: the window is placed by the centring
// rule (toward zero) and titled with the base name. The second file shows
// where the driver put the window.
TEST_P(DropDriver, ProgressWindowCentredAndTitledForEveryFile) {
  struct Case {
    int main_x, main_y;
    int x, y;
  } cases[] = {{100, 100, 267, 149}, {-100, -100, 67, -50}};
  for (const Case &c : cases) {
    main_window->resize(c.main_x, c.main_y, 640, 185);
    struct Seen {
      int x, y, w, h;
      std::string title;
    };
    std::vector<Seen> seen;
    set_dialog_handler([&](DialogKind, const std::string &) {
      seen.push_back({progress_window->x(), progress_window->y(),
                      progress_window->w(), progress_window->h(),
                      progress_window->label()});
      return 0;
    });
    // A new window is placed by the toolkit, and the X server's word on
    // where it went comes back later and may move it again: the window is
    // shown once and left to settle, so only the driver places it here.
    progress_window->show();
    for (int i = 0; i < 10; ++i)
      Fl::wait(0.02);
    FakeDrop d;
    d.paths = {folder.path("in/no such.jpg"), "no separator"};
    drop(d);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].x, c.x);
    EXPECT_EQ(seen[1].y, c.y);
    for (const Seen &s : seen) {
      EXPECT_EQ(s.w, 306);
      EXPECT_EQ(s.h, 86);
    }
    EXPECT_EQ(seen[0].title, "Working on no such.jpg ...");
    EXPECT_EQ(seen[1].title, "Working on no separator ...");
  }
}

TEST_P(DropDriver, TitleNeverRunsPastItsBuffer) {
  struct Case {
    std::string name;
    std::size_t kept; // bytes of the name in the title
  } cases[] = {
      {std::string(1264, 'n'), 1264},
      {std::string(2000, 'n'), 1264},
      // A two-byte character across the limit goes whole.
      {"a" +
           [] {
             std::string s;
             for (int i = 0; i < 999; ++i)
               s += "\xC3\xA9";
             return s;
           }(),
       1263},
      {"no separator", 12},
  };
  for (const Case &c : cases) {
    char buf[1280];
    std::memset(buf, 'X', sizeof buf);
    working_title(c.name.c_str(), buf, sizeof buf);
    std::string t = buf;
    EXPECT_EQ(t, "Working on " + c.name.substr(0, c.kept) + " ...");
  }

  // Through the driver: a path whose base name is 2000 bytes long.
  std::string title;
  set_dialog_handler([&](DialogKind, const std::string &) {
    title = progress_window->label();
    return 0;
  });
  FakeDrop d;
  d.paths = {"/nowhere/" + std::string(2000, 'z')};
  drop(d);
  EXPECT_EQ(title, "Working on " + std::string(1264, 'z') + " ...");
  EXPECT_EQ(title.size(), sizeof progress_title - 1);
  EXPECT_EQ(progress_window->label(), progress_title);
}

// The output folder is gone: the first file's failure is shown, then the
// folder's, once, and the batch ends instead of showing one box per file.
// The counter moves past every dropped file, as after an abort.
TEST_P(DropDriver, AnOutputFolderThatFailsEndsTheBatchWithOneMessage) {
  FakeDrop d;
  for (int i = 0; i < 10; ++i)
    d.paths.push_back(source("f" + std::to_string(i) + ".jpg"));
  output_folder_field->value(folder.path("gone").c_str());
  EXPECT_EQ(drop(d), 1);
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[0].text, "Warning: Unable to perform copy "
                                   "operation! Code 3 (Could not write)\n");
  EXPECT_EQ(dialogs.shown[1].text,
            "Error: The output folder '" + folder.path("gone") +
                "' cannot take files (No such file or directory).\n"
                "The remaining files are skipped.");
  EXPECT_EQ(d.asked, std::vector<int>{0});
  EXPECT_EQ(counter_input->value(), 11.0);
  EXPECT_EQ(d.released, 1);
  EXPECT_FALSE(progress_window->visible());
}

// The same drops with one run at a time and with four, the fake tool taking
// a random time and failing for every source whose path holds "failing":
// the same files with the same bytes, the same counter afterwards, and the
// same questions and failure boxes in the same order. Each row also names
// what the order of old leaves, so both are held to it.
TEST_P(DropDriver, SideBySideRunsLeaveWhatOneAtATimeLeaves) {
  if (GetParam() != 4)
    GTEST_SKIP() << "compares both numbers of runs in one go";
  setenv("FAKE_PIXELGRIND_JITTER_MS", "60", 1);
  setenv("FAKE_PIXELGRIND_FAIL_IF", "failing", 1);
  setenv("FAKE_PIXELGRIND_WRITE", "copy", 1);
  width_input->value(100);

  const std::string question = "File '%s' already exists!\nDo you want to "
                               "overwrite?";
  auto asked = [&](const std::string &name) {
    return "? File '" + name + "' already exists!\nDo you want to overwrite?";
  };
  auto failed = [&](const std::string &name) {
    return "! Error: Could not resize '" + name.substr(name.rfind('/') + 1) +
           "':\npixelGrind: " + folder.path("in/" + name) + ": cannot decode";
  };
  struct Case {
    const char *what;
    const char *name_template;
    bool skip;
    std::vector<std::string> existing, sources;
    std::deque<int> answers;
    // Every file of "out" as name=bytes ("old" for those there before),
    // every box in order, the counter start afterwards.
    std::vector<std::string> files, boxes;
    double after;
  } cases[] = {
      {"counters, some files fail",
       "[NAME]_#",
       false,
       {},
       {"a.jpg", "b.jpg", "failing1.jpg", "c.jpg", "d.jpg", "failing2.jpg",
        "e.jpg", "f.jpg"},
       {},
       {"a_1.jpg=a.jpg", "b_2.jpg=b.jpg", "c_4.jpg=c.jpg", "d_5.jpg=d.jpg",
        "e_7.jpg=e.jpg", "f_8.jpg=f.jpg"},
       {failed("failing1.jpg"), failed("failing2.jpg")},
       9},
      {"skip to a free slot",
       "x_#",
       true,
       {"x_2.jpg", "x_3.jpg", "x_6.jpg"},
       {"a.jpg", "b.jpg", "failing.jpg", "c.jpg", "d.jpg"},
       {},
       {"x_1.jpg=a.jpg", "x_2.jpg=old", "x_3.jpg=old", "x_4.jpg=b.jpg",
        "x_6.jpg=old", "x_7.jpg=c.jpg", "x_8.jpg=d.jpg"},
       {failed("failing.jpg")},
       9},
      {"a counter in the template is taken, the user keeps it",
       "[NAME]_#",
       false,
       {"b_2.jpg"},
       {"a.jpg", "b.jpg", "c.jpg"},
       {1},
       {"a_1.jpg=a.jpg", "b_2.jpg=old", "c_3.jpg=c.jpg"},
       {asked("b_2.jpg")},
       4},
      {"no counter: two files on one target, both answered Yes",
       "[NAME]",
       false,
       {},
       {"p/x.jpg", "q/x.jpg", "r/x.jpg", "s/y.jpg"},
       {0, 0},
       {"x.jpg=r/x.jpg", "y.jpg=s/y.jpg"},
       {asked("x.jpg"), asked("x.jpg")},
       5},
      {"no counter: No keeps the earlier file",
       "[NAME]",
       false,
       {},
       {"p/x.jpg", "q/x.jpg"},
       {1},
       {"x.jpg=p/x.jpg"},
       {asked("x.jpg")},
       3},
      {"no counter: the earlier file fails, so nothing is asked",
       "[NAME]",
       false,
       {},
       {"failing/x.jpg", "q/x.jpg"},
       {},
       {"x.jpg=q/x.jpg"},
       {failed("failing/x.jpg")},
       3},
      {"Always for a target the following files share",
       "photo",
       false,
       {"photo.jpg"},
       {"a.jpg", "b.jpg", "c.jpg", "d.jpg"},
       {2},
       {"photo.jpg=d.jpg"},
       {asked("photo.jpg")},
       5},
      {"skip mode without a counter finds no free slot",
       "[NAME]",
       true,
       {},
       {"failing/x.jpg", "q/x.jpg", "r/x.jpg"},
       {},
       {"x.jpg=q/x.jpg"},
       {failed("failing/x.jpg"),
        "! Cannot skip counter, no available file slot found!"},
       10003},
  };
  (void)question;
  for (const Case &c : cases) {
    std::vector<std::string> seen_files[2], seen_boxes[2];
    double seen_after[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const int runs = k == 0 ? 1 : 4;
      SCOPED_TRACE(std::string(c.what) + ", runs " + std::to_string(runs));
      ToolRuns n(runs);
      for (const std::string &f : out_files())
        unlink((out + "/" + f).c_str());
      for (const std::string &e : c.existing)
        write_file(out + "/" + e, "old");
      counter_input->value(1);
      skip_to_free_button->value(c.skip);
      template_input->value(c.name_template);
      dialogs.shown.clear();
      dialogs.answers = c.answers;

      FakeDrop d;
      for (const std::string &src : c.sources)
        d.paths.push_back(source(src));
      drop(d);

      for (const std::string &f : out_files()) {
        std::string bytes = read_file(out + "/" + f);
        seen_files[k].push_back(
            f + "=" +
            (bytes.rfind("bytes of ", 0) == 0 ? bytes.substr(9) : bytes));
      }
      for (const ShownBox &b : dialogs.shown)
        seen_boxes[k].push_back((b.kind == DialogKind::choice ? "? " : "! ") +
                                b.text);
      seen_after[k] = counter_input->value();
      EXPECT_EQ(seen_files[k], c.files);
      EXPECT_EQ(seen_boxes[k], c.boxes);
      EXPECT_EQ(seen_after[k], c.after);
      EXPECT_TRUE(dialogs.answers.empty());
      EXPECT_FALSE(progress_window->visible());
    }
    SCOPED_TRACE(c.what);
    EXPECT_EQ(seen_files[0], seen_files[1]);
    EXPECT_EQ(seen_boxes[0], seen_boxes[1]);
    EXPECT_EQ(seen_after[0], seen_after[1]);
  }
  unsetenv("FAKE_PIXELGRIND_JITTER_MS");
  unsetenv("FAKE_PIXELGRIND_FAIL_IF");
}

// Runs go side by side up to the number allowed, each told its share of
// the processors and its memory budget.
TEST_P(DropDriver, RunsGoSideBySideUpToTheNumberAllowed) {
  setenv("FAKE_PIXELGRIND_SLEEP_MS", "300", 1);
  width_input->value(100);
  FakeDrop d;
  for (int i = 0; i < 8; ++i)
    d.paths.push_back(source("f" + std::to_string(i) + ".jpg"));
  GoingRuns watch{log, 0};
  Fl::add_timeout(0.02, count_going_runs, &watch);
  drop(d);
  Fl::remove_timeout(count_going_runs, &watch);
  unsetenv("FAKE_PIXELGRIND_SLEEP_MS");
  EXPECT_EQ(out_files().size(), 8u);
  EXPECT_EQ(watch.most, GetParam());
  std::vector<FakeRun> runs = read_fake_runs(log);
  ASSERT_EQ(runs.size(), 8u);
  // Two processors here at the least; the budget is the tool's default.
  int share = std::max(1, usable_processors() / GetParam());
  for (const FakeRun &r : runs)
    EXPECT_EQ(r.env, std::to_string(share) + " 1024");
}

// The first file fails after 1.5 s, the second's target is there, the
// third cannot be read: with the real windows and tool runs, the first
// file's failure comes first and not before its run has ended, then the
// question, then the third file's box, however many runs go at once.
TEST_P(DropDriver, BoxesComeInDropOrderAfterTheRunsBeforeThem) {
  width_input->value(100);
  template_input->value("[NAME]");
  setenv("FAKE_PIXELGRIND_SLEEP_MS", "1500", 1);
  setenv("FAKE_PIXELGRIND_FAIL_IF", "a.png", 1);
  write_file(out + "/b.png", "old");
  std::vector<std::string> boxes;
  std::vector<double> at;
  const auto begun = std::chrono::steady_clock::now();
  set_dialog_handler([&](DialogKind kind, const std::string &text) {
    boxes.push_back((kind == DialogKind::choice ? "? " : "! ") + text);
    at.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun)
            .count());
    return 1; // No: b.png stays
  });
  FakeDrop d;
  d.paths = {source("a.png"), source("b.png"), folder.path("in/c.png")};
  drop(d);
  set_dialog_handler(nullptr);
  unsetenv("FAKE_PIXELGRIND_SLEEP_MS");
  unsetenv("FAKE_PIXELGRIND_FAIL_IF");
  EXPECT_EQ(boxes,
            (std::vector<std::string>{
                "! Error: Could not resize 'a.png':\npixelGrind: " +
                    folder.path("in/a.png") + ": cannot decode",
                "? File 'b.png' already exists!\nDo you want to overwrite?",
                "! Error: Cannot read input. Skipping file..."}));
  ASSERT_FALSE(at.empty());
  EXPECT_GE(at[0], 1.4);
  EXPECT_EQ(read_file(out + "/b.png"), "old");
}

// A drop of fewer files than runs allowed shares the processors among its
// files: one photo alone gets every processor.
TEST_P(DropDriver, ASmallDropGivesItsRunsTheProcessorsLeft) {
  width_input->value(100);
  for (int files : {1, 2}) {
    SCOPED_TRACE(files);
    unlink(log.c_str());
    FakeDrop d;
    for (int i = 0; i < files; ++i)
      d.paths.push_back(source("s" + std::to_string(files) + "_" +
                               std::to_string(i) + ".jpg"));
    drop(d);
    std::vector<FakeRun> runs = read_fake_runs(log);
    ASSERT_EQ(runs.size(), static_cast<std::size_t>(files));
    const int share =
        std::max(1, usable_processors() / std::min(GetParam(), files));
    for (const FakeRun &r : runs)
      EXPECT_EQ(r.env, std::to_string(share) + " 1024");
  }
}

// Abort Process while four tools run: all of them end, none is left as a
// zombie, no target appears, and the counter moves past every file.
TEST_P(DropDriver, AbortEndsEveryRunningTool) {
  setenv("FAKE_PIXELGRIND_SLEEP_MS", "20000", 1);
  width_input->value(100);
  FakeDrop d;
  for (int i = 0; i < 6; ++i)
    d.paths.push_back(source("f" + std::to_string(i) + ".jpg"));
  RunsToAbort watch{log, static_cast<std::size_t>(GetParam()), {}};
  Fl::add_timeout(0.02, abort_once_all_run, &watch);
  auto begun = std::chrono::steady_clock::now();
  drop(d);
  Fl::remove_timeout(abort_once_all_run, &watch);
  unsetenv("FAKE_PIXELGRIND_SLEEP_MS");
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));

  ASSERT_EQ(watch.pids.size(), watch.wanted);
  EXPECT_EQ(read_fake_runs(log).size(), watch.wanted); // nothing after
  // Gone and reaped: a zombie would still take a signal.
  for (long pid : watch.pids) {
    EXPECT_EQ(kill(static_cast<pid_t>(pid), 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
  EXPECT_TRUE(out_files().empty());
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(counter_input->value(), 7.0);
  EXPECT_FALSE(progress_window->visible());
}

// A full disk: the tool says so by its exit status, and the batch ends with
// one message that names the file, instead of a box for every file. The
// last file of a drop gets the same message, without the remaining files.
TEST_P(DropDriver, AFullDiskEndsTheBatchWithOneMessage) {
  width_input->value(800);
  setenv("FAKE_PIXELGRIND_EXIT", "7", 1);
  setenv("FAKE_PIXELGRIND_MESSAGE",
         "pixelGrind: x: cannot write: No space left on device\n", 1);
  // Long enough for every run that may go at once to have started.
  FakeResizerEnv quiet(log, 200, "none");
  for (int files : {10, 1}) {
    SCOPED_TRACE(files);
    dialogs.shown.clear();
    counter_input->value(1);
    FakeDrop d;
    for (int i = 0; i < files; ++i)
      d.paths.push_back(source("f" + std::to_string(i) + ".jpg"));
    EXPECT_EQ(drop(d), 1);
    EXPECT_EQ(dialogs.texts(),
              std::vector<std::string>{
                  "Error: No space left in the output folder '" + out +
                  "': 'f0.jpg' was not written." +
                  (files > 1 ? "\nThe remaining files are skipped." : "")});
    // No file is started after the first result; those already going
    // (side by side) end without a word.
    std::vector<int> started;
    for (int i = 0; i < std::min(files, GetParam()); ++i)
      started.push_back(i);
    EXPECT_EQ(d.asked, started);
    EXPECT_EQ(counter_input->value(), 1.0 + files);
    EXPECT_TRUE(out_files().empty());
  }
  unsetenv("FAKE_PIXELGRIND_EXIT");
  unsetenv("FAKE_PIXELGRIND_MESSAGE");
}

// Another program takes a target while the tool writes it: that file stays,
// and the clash rules run again for the name, as if it had been there from
// the start. Nothing is lost or replaced, and the counter moves on as
// usual. (Side by side, files after it may already have their names; the
// taken file then gets the next free one after theirs, which in skip mode
// uses up one counter value more.)
TEST_P(DropDriver, ANameTakenWhileWritingGoesThroughTheClashRules) {
  width_input->value(100);
  setenv("FAKE_PIXELGRIND_WRITE", "copy", 1);
  setenv("FAKE_PIXELGRIND_SLEEP_MS", "100", 1);
  setenv("FAKE_PIXELGRIND_RACE_IF", "b.jpg", 1);
  template_input->value("x_#");
  for (bool skip : {true, false}) {
    SCOPED_TRACE(skip ? "skip" : "question, answered No");
    for (const std::string &f : out_files())
      unlink((out + "/" + f).c_str());
    const std::string other = folder.path("other.jpg");
    write_file(other, "other program");
    setenv("FAKE_PIXELGRIND_RACE", other.c_str(), 1);
    skip_to_free_button->value(skip);
    counter_input->value(1);
    dialogs.shown.clear();
    if (!skip)
      dialogs.answers = {1};
    FakeDrop d;
    d.paths = {source("a.jpg"), source("b.jpg"), source("c.jpg")};
    drop(d);

    EXPECT_EQ(read_file(out + "/x_1.jpg"), "bytes of a.jpg");
    EXPECT_EQ(read_file(out + "/x_2.jpg"), "other program");
    std::multiset<std::string> contents;
    for (const std::string &f : out_files())
      contents.insert(read_file(out + "/" + f));
    if (skip) {
      EXPECT_TRUE(dialogs.shown.empty());
      EXPECT_EQ(out_files().size(), 4u);
      EXPECT_EQ(contents, (std::multiset<std::string>{
                              "bytes of a.jpg", "bytes of b.jpg",
                              "bytes of c.jpg", "other program"}));
      // One at a time, b takes x_3 and c x_4. Side by side c has x_3
      // already, so b passes over it too: one number more.
      EXPECT_EQ(read_file(out + "/x_4.jpg"),
                GetParam() == 1 ? "bytes of c.jpg" : "bytes of b.jpg");
      EXPECT_EQ(counter_input->value(), GetParam() == 1 ? 5.0 : 6.0);
    } else {
      EXPECT_EQ(dialogs.texts(),
                std::vector<std::string>{
                    "File 'x_2.jpg' already exists!\nDo you want to "
                    "overwrite?"});
      EXPECT_EQ(out_files(),
                (std::vector<std::string>{"x_1.jpg", "x_2.jpg", "x_3.jpg"}));
      EXPECT_EQ(read_file(out + "/x_3.jpg"), "bytes of c.jpg");
      EXPECT_EQ(counter_input->value(), 4.0);
    }
  }
  for (const char *v : {"FAKE_PIXELGRIND_SLEEP_MS", "FAKE_PIXELGRIND_RACE",
                        "FAKE_PIXELGRIND_RACE_IF"})
    unsetenv(v);
}
