#include "app/drop_controller.h"
#include "batch/process_file.h"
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

#include <cstring>
#include <sys/stat.h>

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

// Rename-only mode (width and height 0) into "out", sources in "in", the
// fake tool present so that the job's installation check passes, and every
// message box answered by the test.
class DropDriver : public ::testing::Test, protected JobFolder {
protected:
  void SetUp() override {
    ASSERT_TRUE(use_test_display());
    if (!main_window)
      build_main_window();
    if (!progress_window)
      build_progress_window();
    if (!info_window)
      build_info_window();
    output_folder->value(out.c_str());
    name_template->value("[NAME]_#");
    new_width->value(0);
    new_height->value(0);
    counter_start->value(1);
    skip_to_free->value(0);
    main_window->resize(100, 100, 640, 185);
  }
  void TearDown() override {
    progress_window->hide();
    info_window->hide();
    Fl::wait(0.01);
  }

  std::string source(const std::string &name) {
    std::string p = folder.path("in/" + name);
    write_file(p, "bytes of " + name);
    return p;
  }
  std::vector<std::string> out_files() { return list_folder(out); }
  int drop(FakeDrop &d) { return on_files_dropped(d.services()); }
};

} // namespace

TEST_F(DropDriver, ThreeFilesTakeConsecutiveCountersAndAdvanceTheStart) {
  info_window->show();
  FakeDrop d;
  d.paths = {source("a.jpg"), source("b b.jpg"), source("c\xC3\xA9.jpg")};
  EXPECT_EQ(drop(d), 1);
  EXPECT_EQ(out_files(), (std::vector<std::string>{"a_1.jpg", "b b_2.jpg",
                                                   "c\xC3\xA9_3.jpg"}));
  EXPECT_EQ(read_file(out + "/b b_2.jpg"), "bytes of b b.jpg");
  EXPECT_EQ(counter_start->value(), 4.0);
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
  EXPECT_EQ(counter_start->value(), 5.0);
  EXPECT_EQ(read_file(out + "/d_4.jpg"), "bytes of d.jpg");
}

// Each row: counter start, skip mode, targets already there, the drop's
// entries ("" an entry that comes back empty, "missing" a source that cannot
// be read), the files written and the counter start afterwards.
TEST_F(DropDriver, CountersOfEveryFileAndTheAdvance) {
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
    counter_start->value(c.start);
    skip_to_free->value(c.skip);
    name_template->value(c.skip ? "x_#" : "[NAME]_#");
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
    EXPECT_EQ(counter_start->value(), c.after);
    EXPECT_EQ(dialogs.shown.size(), c.alerts);
    EXPECT_EQ(d.released, 1);
    EXPECT_FALSE(progress_window->visible());
  }
}

// Abort Process pressed while the first of five files is in progress (here:
// while its overwrite question is open): that file is finished, no other is
// started, and the counter still moves past all five.
TEST_F(DropDriver, AbortStopsAfterTheCurrentFile) {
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
  EXPECT_EQ(counter_start->value(), 6.0);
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
TEST_F(DropDriver, EmptyDropOnlyHidesTheInformationWindow) {
  info_window->show();
  counter_start->value(3);
  progress_bar->value(2);
  FakeDrop d;
  EXPECT_EQ(drop(d), 1);
  EXPECT_FALSE(info_window->visible());
  EXPECT_FALSE(progress_window->shown());
  EXPECT_EQ(d.released, 1);
  EXPECT_TRUE(d.asked.empty());
  EXPECT_EQ(counter_start->value(), 3.0);
  EXPECT_EQ(progress_bar->value(), 2.0f);
}

// Checked while each file's job runs: the window is placed by the centring
// rule (toward zero) and titled with the base name. The second file shows
// where the driver put the window: at the first, the window is new and the
// toolkit keeps a new window's title bar on the screen.
TEST_F(DropDriver, ProgressWindowCentredAndTitledForEveryFile) {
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

TEST_F(DropDriver, TitleNeverRunsPastItsBuffer) {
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
TEST_F(DropDriver, AnOutputFolderThatFailsEndsTheBatchWithOneMessage) {
  FakeDrop d;
  for (int i = 0; i < 10; ++i)
    d.paths.push_back(source("f" + std::to_string(i) + ".jpg"));
  output_folder->value(folder.path("gone").c_str());
  EXPECT_EQ(drop(d), 1);
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[0].text, "Warning: Unable to perform copy "
                                   "operation! Code 3 (Could not write)\n");
  EXPECT_EQ(dialogs.shown[1].text,
            "Error: The output folder '" + folder.path("gone") +
                "' cannot take files (No such file or directory).\n"
                "The remaining files are skipped.");
  EXPECT_EQ(d.asked, std::vector<int>{0});
  EXPECT_EQ(counter_start->value(), 11.0);
  EXPECT_EQ(d.released, 1);
  EXPECT_FALSE(progress_window->visible());
}

// A full disk: the tool says so by its exit status, and the batch ends with
// one message that names the file, instead of a box for every file. The
// last file of a drop gets the same message, without the remaining files.
TEST_F(DropDriver, AFullDiskEndsTheBatchWithOneMessage) {
  new_width->value(800);
  setenv("FAKE_PIXELGRIND_EXIT", "7", 1);
  setenv("FAKE_PIXELGRIND_MESSAGE",
         "pixelGrind: x: cannot write: No space left on device\n", 1);
  FakeResizerEnv quiet(log, 0, "none");
  for (int files : {10, 1}) {
    SCOPED_TRACE(files);
    dialogs.shown.clear();
    counter_start->value(1);
    FakeDrop d;
    for (int i = 0; i < files; ++i)
      d.paths.push_back(source("f" + std::to_string(i) + ".jpg"));
    EXPECT_EQ(drop(d), 1);
    EXPECT_EQ(dialogs.texts(),
              std::vector<std::string>{
                  "Error: No space left in the output folder '" + out +
                  "': 'f0.jpg' was not written." +
                  (files > 1 ? "\nThe remaining files are skipped." : "")});
    EXPECT_EQ(d.asked, std::vector<int>{0});
    EXPECT_EQ(counter_start->value(), 1.0 + files);
    EXPECT_TRUE(out_files().empty());
  }
  unsetenv("FAKE_PIXELGRIND_EXIT");
  unsetenv("FAKE_PIXELGRIND_MESSAGE");
}
