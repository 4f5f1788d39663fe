#include "batch/drop_batch.h"
#include "platform/resizer_tool.h"
#include "unit/support/batch_drop.h"
#include "unit/support/scripted_dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A working folder of its own for the test's life: a stand-in for the
// tool (the batch asks that it is there), sources in "in", the output
// folder "out". Nothing here is POSIX, so the tests run on Windows too.
class BatchFolder {
public:
  BatchFolder() {
    std::random_device seed;
    root_ = fs::temp_directory_path() /
            ("mq-batch-" + std::to_string(seed() & 0xffffff));
    fs::create_directories(root_ / "in");
    fs::create_directories(root_ / "out");
    old_ = fs::current_path();
    fs::current_path(root_);
    std::ofstream(resizer_tool_file) << "the tool";
  }
  ~BatchFolder() {
    std::error_code ec;
    fs::current_path(old_, ec);
    fs::remove_all(root_, ec);
  }
  BatchFolder(const BatchFolder &) = delete;
  BatchFolder &operator=(const BatchFolder &) = delete;

  std::string path(const std::string &folder,
                   const std::string &name = "") const {
    return (name.empty() ? root_ / folder : root_ / folder / name).string();
  }

private:
  fs::path root_, old_;
};

void put(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string contents(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A drop through the real batch with the fake pool and the fake clock,
// every box answered by the test and logged with the time it came up.
class Batch : public ::testing::Test {
protected:
  Batch() : windows(clock), pool(clock) {
    windows.job.output_folder = out;
    windows.job.name_template = "[NAME]";
    windows.job.width = 100;
    set_dialog_handler([this](DialogKind kind, const std::string &text) {
      boxes.push_back((kind == DialogKind::choice ? "? " : "! ") + text + " @" +
                      std::to_string(clock.now));
      if (kind != DialogKind::choice)
        return 0;
      if (answers.empty()) {
        ADD_FAILURE() << "unexpected question: " << text;
        return 1;
      }
      int a = answers.front();
      answers.erase(answers.begin());
      return a;
    });
  }
  ~Batch() override { set_dialog_handler(nullptr); }

  std::string source(const std::string &name) {
    std::string p = folder.path("in", name);
    put(p, "bytes of " + name);
    return p;
  }
  std::string missing(const std::string &name) {
    return folder.path("in", name);
  }
  void existing(const std::string &name) {
    put(folder.path("out", name), "old");
  }
  void clear_out() {
    for (const auto &e : fs::directory_iterator(out))
      fs::remove(e.path());
  }
  void drop(int runs) {
    DropBatch batch(windows, pool, static_cast<int>(windows.entries.size()),
                    runs);
    batch.run();
    skipped = batch.skipped();
  }
  // The boxes without their times.
  std::vector<std::string> texts() const {
    std::vector<std::string> t;
    for (const std::string &b : boxes)
      t.push_back(b.substr(0, b.rfind(" @")));
    return t;
  }
  // Every file of "out" as name=contents.
  std::vector<std::string> outputs() {
    std::vector<std::string> o;
    for (const auto &e : fs::directory_iterator(out))
      o.push_back(e.path().filename().string() + "=" +
                  contents(e.path().string()));
    std::sort(o.begin(), o.end());
    return o;
  }

  BatchFolder folder;
  std::string out = folder.path("out");
  FakeClock clock;
  ScriptedWindows windows;
  FakePool pool;
  std::vector<std::string> boxes;
  std::vector<int> answers;
  int skipped = 0;
};

std::string question(const std::string &name) {
  return "? File '" + name + "' already exists!\nDo you want to overwrite?";
}

} // namespace

// The first file's failure comes first, after its run has ended, then the
// second file's question, then the third's missing source: the order of old
// with one run and with four, although the second and third are decided
// long before the first run ends.
TEST_F(Batch, BoxesComeInDropOrder) {
  for (int runs : {1, 4}) {
    SCOPED_TRACE(runs);
    boxes.clear();
    clock.now = 0;
    clear_out();
    existing("b.png");
    pool.script = [](const ResizerCommand &cmd) {
      FakeRunScript s;
      if (cmd.words[3].find("a.png") != std::string::npos)
        s = {1500, ResizerRun::failed, "pixelGrind: a.png: cannot decode"};
      return s;
    };
    windows.entries = {source("a.png"), source("b.png"), missing("c.png")};
    answers = {1}; // No: b.png stays
    drop(runs);
    EXPECT_EQ(texts(),
              (std::vector<std::string>{
                  "! Error: Could not resize 'a.png':\npixelGrind: a.png: "
                  "cannot decode",
                  question("b.png"),
                  "! Error: Cannot read input. Skipping file..."}));
    // No box before the first file's run has ended.
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].substr(boxes[0].rfind(" @")), " @1500");
    EXPECT_EQ(outputs(), std::vector<std::string>{"b.png=old"});
  }
}

// A file that needs no box never waits for an earlier file's box: with
// four runs, the files after a question start while it waits for its turn.
TEST_F(Batch, AFileWithoutBoxesDoesNotWaitForThem) {
  existing("b.jpg");
  pool.script = [](const ResizerCommand &cmd) {
    FakeRunScript s;
    s.ms = cmd.words[3].find("a.jpg") != std::string::npos ? 1000 : 100;
    return s;
  };
  windows.entries = {source("a.jpg"), source("b.jpg"), source("c.jpg"),
                     source("d.jpg")};
  answers = {0};
  drop(4);
  std::map<std::string, long> started;
  for (const FakePool::Started &s : pool.started)
    started[std::string(base_name(s.words[3].c_str()))] = s.at;
  EXPECT_EQ(started["c.jpg"], 0);
  EXPECT_EQ(started["d.jpg"], 0);
  // b's question waits for a's end, and b's run for the answer.
  EXPECT_EQ(boxes, std::vector<std::string>{question("b.jpg") + " @1000"});
  EXPECT_EQ(started["b.jpg"], 1000);
  EXPECT_EQ(outputs(), (std::vector<std::string>{
                           "a.jpg=resized a.jpg", "b.jpg=resized b.jpg",
                           "c.jpg=resized c.jpg", "d.jpg=resized d.jpg"}));
}

// The controls are read when a file comes up: a width typed while the
// first two of four slow files run (two at a time) counts for files 3 and
// 4; with one run at a time, for every file after the first.
TEST_F(Batch, AControlChangedMidBatchCountsForEveryFileNotYetStarted) {
  struct Case {
    int runs;
    std::vector<std::string> sizes;
  } cases[] = {
      {2, {"100x0", "100x0", "640x0", "640x0"}},
      {1, {"100x0", "640x0", "640x0", "640x0"}},
      {4, {"100x0", "100x0", "100x0", "100x0"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.runs);
    clock.now = 0;
    pool.started.clear();
    pool.most_at_once = 0;
    windows.job.width = 100;
    clear_out();
    pool.script = [](const ResizerCommand &) {
      return FakeRunScript{2000, ResizerRun::done, ""};
    };
    windows.on_turn = [&] {
      if (clock.now >= 500)
        windows.job.width = 640;
    };
    windows.entries = {source("a.jpg"), source("b.jpg"), source("c.jpg"),
                       source("d.jpg")};
    drop(c.runs);
    std::vector<std::string> sizes;
    for (const FakePool::Started &s : pool.started)
      sizes.push_back(s.words[1]);
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(pool.most_at_once, c.runs);
  }
}

// The title names the oldest file in progress, the one the batch waits
// for; the bar shows the files before it. With one run at a time that is
// the order of old: each file named as it comes up.
TEST_F(Batch, TitleNamesTheOldestFileInProgressAndTheBarTheFilesBefore) {
  struct Case {
    int runs;
    std::vector<std::string> titles, bars;
  } cases[] = {
      {1,
       {"a.jpg@0", "b.jpg@400", "c.jpg@500", "d.jpg@600"},
       {"0@0", "1@400", "2@500", "3@600", "4@700"}},
      // b, c and d end at 100, but a is still running: title and bar wait.
      {4,
       {"a.jpg@0", "b.jpg@400", "c.jpg@400", "d.jpg@400"},
       {"0@0", "1@400", "2@400", "3@400", "4@400"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.runs);
    clock.now = 0;
    windows.titles.clear();
    windows.bars.clear();
    clear_out();
    pool.script = [](const ResizerCommand &cmd) {
      FakeRunScript s;
      s.ms = cmd.words[3].find("a.jpg") != std::string::npos ? 400 : 100;
      return s;
    };
    windows.entries = {source("a.jpg"), source("b.jpg"), source("c.jpg"),
                       source("d.jpg")};
    drop(c.runs);
    EXPECT_EQ(windows.titles, c.titles);
    EXPECT_EQ(windows.bars, c.bars);
  }
}

// Abort Process while the first of five 4 s runs goes, in skip mode with
// img_02 and img_03 taken: files that had come up count their skips (the
// order of old reached only the first file; four runs side by side had
// planned all five), no run is left, nothing is written. Without skip
// mode nothing is asked: the questions for img_02 and img_03 would have
// come only after the first file's end.
TEST_F(Batch, AbortCountsTheSkipsOfTheFilesThatHadComeUp) {
  struct Case {
    bool skip;
    int runs;
    int skipped;
    std::size_t started;
  } cases[] = {
      {true, 1, 0, 1},
      {true, 4, 2, 4},
      {false, 1, 0, 1},
      {false, 4, 0, 2}, // img_01 and img_04: the others wait for answers
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.skip) + " " + std::to_string(c.runs));
    clock.now = 0;
    boxes.clear();
    pool.started.clear();
    pool.stopped = 0;
    clear_out();
    existing("img_02.jpg");
    existing("img_03.jpg");
    windows.job.name_template = "img_##";
    windows.job.skip_to_free = c.skip;
    windows.stop_at = 1000;
    pool.script = [](const ResizerCommand &) {
      return FakeRunScript{4000, ResizerRun::done, ""};
    };
    windows.entries.clear();
    for (const char *n : {"a", "b", "c", "d", "e"})
      windows.entries.push_back(source(std::string(n) + ".jpg"));
    drop(c.runs);
    windows.stop_at = -1;
    EXPECT_EQ(skipped, c.skipped);
    EXPECT_EQ(next_counter_start(1, 5, skipped), 6 + c.skipped);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(pool.started.size(), c.started);
    EXPECT_EQ(pool.stopped, static_cast<int>(c.started));
    EXPECT_EQ(outputs(),
              (std::vector<std::string>{"img_02.jpg=old", "img_03.jpg=old"}));
  }
}

// The same drops with one run at a time and with four, runs taking
// different times: the same files with the same contents, the same boxes
// in the same order, the same skips. Each row also names what the order of
// old leaves, so both are held to it.
TEST_F(Batch, SideBySideLeavesWhatOneAtATimeLeaves) {
  const auto failed = [](const std::string &name) {
    return "! Error: Could not resize '" + name + "':\npixelGrind: " + name +
           ": cannot decode";
  };
  struct Case {
    const char *what;
    const char *name_template;
    bool skip;
    std::vector<std::string> existing, sources;
    std::vector<int> answers;
    std::vector<std::string> files, boxes;
    int skipped;
  } cases[] = {
      {"counters, some files fail",
       "[NAME]_#",
       false,
       {},
       {"a.jpg", "failing1.jpg", "b.jpg", "failing2.jpg", "c.jpg"},
       {},
       {"a_1.jpg=resized a.jpg", "b_3.jpg=resized b.jpg",
        "c_5.jpg=resized c.jpg"},
       {failed("failing1.jpg"), failed("failing2.jpg")},
       0},
      {"skip to a free slot",
       "x_#",
       true,
       {"x_2.jpg", "x_3.jpg", "x_6.jpg"},
       {"a.jpg", "b.jpg", "failing.jpg", "c.jpg", "d.jpg"},
       {},
       {"x_1.jpg=resized a.jpg", "x_2.jpg=old", "x_3.jpg=old",
        "x_4.jpg=resized b.jpg", "x_6.jpg=old", "x_7.jpg=resized c.jpg",
        "x_8.jpg=resized d.jpg"},
       {failed("failing.jpg")},
       3},
      {"questions between failures, in drop order",
       "[NAME]",
       false,
       {"b.jpg", "d.jpg"},
       {"failing.jpg", "b.jpg", "c.jpg", "d.jpg"},
       {1, 0},
       {"b.jpg=old", "c.jpg=resized c.jpg", "d.jpg=resized d.jpg"},
       {failed("failing.jpg"), question("b.jpg"), question("d.jpg")},
       0},
      {"one target for several files, Yes then Always",
       "photo",
       false,
       {"photo.jpg"},
       {"a.jpg", "b.jpg", "c.jpg", "d.jpg"},
       {0, 2},
       {"photo.jpg=resized d.jpg"},
       {question("photo.jpg"), question("photo.jpg")},
       0},
      {"the earlier writer fails, so nothing is asked",
       "x",
       false,
       {},
       {"failing.jpg", "b.jpg"},
       {},
       {"x.jpg=resized b.jpg"},
       {failed("failing.jpg")},
       0},
  };
  for (const Case &c : cases) {
    std::vector<std::string> seen_files[2], seen_boxes[2];
    for (int k = 0; k < 2; ++k) {
      const int runs = k == 0 ? 1 : 4;
      SCOPED_TRACE(std::string(c.what) + ", runs " + std::to_string(runs));
      clock.now = 0;
      boxes.clear();
      clear_out();
      for (const std::string &e : c.existing)
        existing(e);
      windows.job.name_template = c.name_template;
      windows.job.skip_to_free = c.skip;
      answers = c.answers;
      // Later files end sooner: side by side they end out of order.
      pool.script = [](const ResizerCommand &cmd) {
        FakeRunScript s;
        const std::string name = base_name(cmd.words[3].c_str());
        s.ms = 100 + 700 / static_cast<long>(1 + name[0] % 7);
        if (name.rfind("failing", 0) == 0) {
          s.outcome = ResizerRun::failed;
          s.reason = "pixelGrind: " + name + ": cannot decode";
        }
        return s;
      };
      windows.entries.clear();
      for (const std::string &s : c.sources)
        windows.entries.push_back(source(s));
      drop(runs);
      seen_files[k] = outputs();
      seen_boxes[k] = texts();
      EXPECT_EQ(seen_files[k], c.files);
      EXPECT_EQ(seen_boxes[k], c.boxes);
      EXPECT_EQ(skipped, c.skipped);
      EXPECT_TRUE(answers.empty());
    }
  }
}

// Another program takes a name as the run writes it: the file stays, and
// the clash rules run again for it when every earlier file is reported.
// Side by side, a later file may have the next number already; the taken
// file then passes over it too, which uses up one value more.
TEST_F(Batch, ANameTakenAsItIsWrittenGoesThroughTheClashRules) {
  struct Case {
    int runs;
    std::vector<std::string> files;
    int skipped;
  } cases[] = {
      {1,
       {"x_1.jpg=resized a.jpg", "x_2.jpg=other program",
        "x_3.jpg=resized b.jpg", "x_4.jpg=resized c.jpg"},
       1},
      {4,
       {"x_1.jpg=resized a.jpg", "x_2.jpg=other program",
        "x_3.jpg=resized c.jpg", "x_4.jpg=resized b.jpg"},
       2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.runs);
    clock.now = 0;
    clear_out();
    windows.job.name_template = "x_#";
    windows.job.skip_to_free = true;
    bool taken_once = false;
    pool.script = [&](const ResizerCommand &cmd) {
      FakeRunScript s;
      if (!taken_once && cmd.words[3].find("b.jpg") != std::string::npos) {
        taken_once = true;
        s.outcome = ResizerRun::taken;
      }
      return s;
    };
    windows.entries = {source("a.jpg"), source("b.jpg"), source("c.jpg")};
    drop(c.runs);
    EXPECT_EQ(outputs(), c.files);
    EXPECT_EQ(skipped, c.skipped);
    EXPECT_TRUE(boxes.empty());
  }
}

// The disk runs full: one message naming the file, no file comes up after
// it, and those already going end without a word.
TEST_F(Batch, AFullDiskEndsTheBatchWithOneMessage) {
  for (int runs : {1, 4}) {
    SCOPED_TRACE(runs);
    boxes.clear();
    pool.started.clear();
    clear_out();
    pool.script = [](const ResizerCommand &cmd) {
      FakeRunScript s;
      if (cmd.words[3].find("f1") != std::string::npos)
        s = {50, ResizerRun::disk_full, "no space"};
      return s;
    };
    windows.entries.clear();
    for (int i = 0; i < 8; ++i)
      windows.entries.push_back(source("f" + std::to_string(i) + ".jpg"));
    drop(runs);
    EXPECT_EQ(texts(),
              std::vector<std::string>{
                  "! Error: No space left in the output folder '" + out +
                  "': 'f1.jpg' was not written.\nThe remaining "
                  "files are skipped."});
    // Side by side, f1's run ends before f0's: no file comes up after it,
    // although its message waits for f0. f0, f2 and f3 were going already
    // and end without a word.
    EXPECT_EQ(pool.started.size(), runs == 1 ? 2u : 4u);
    EXPECT_EQ(outputs().size(), runs == 1 ? 1u : 3u);
  }
}
