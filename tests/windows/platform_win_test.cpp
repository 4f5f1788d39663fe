// The Windows platform services on the paths that differ from POSIX: the
// named temporary file and MoveFileEx, handles instead of inodes, devices
// by type, CreateProcess with a quoted command line, the module path.
#include "batch/file_copy.h"
#include "platform/atomic_file.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/module_path.h"
#include "platform/process.h"
#include "platform/working_directory.h"
#include "unit/support/scripted_dialogs.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Gives a test a folder of its own and deletes it with all it holds at the end. The tests that use
// it declare it first, so a ChildProcess or AtomicFile declared later is destroyed before the
// folder is removed.
class TempFolder {
public:
  TempFolder() {
    std::random_device seed;
    // The mask keeps 24 random bits, a number from 0 to 16777215, so that runs side by side are
    // unlikely to meet in one folder.
    root_ = (fs::temp_directory_path() /
             ("mq-win-" + std::to_string(seed() & 0xffffff)))
                .string();
    fs::create_directories(root_);
  }
  ~TempFolder() {
    std::error_code ec;
    // Windows can refuse to delete a read-only file, and one test leaves locked.jpg marked so; the
    // attributes are reset before the removal.
    for (auto &e : fs::recursive_directory_iterator(root_, ec))
      SetFileAttributesA(e.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
    // With an error code a failed removal is passed over; an exception leaving a destructor would
    // end the test program.
    fs::remove_all(root_, ec);
  }
  // An empty name gives the folder itself with a trailing separator, the form handed to
  // remove_stale_files below.
  std::string path(const std::string &name) const {
    return root_ + "\\" + name;
  }
  // Every entry, hidden ones too.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto &e : fs::directory_iterator(root_))
      out.push_back(e.path().filename().string());
    // A directory iterator promises no order. Sorting lets the tests compare with a written list
    // and find the hidden file at index 0.
    std::sort(out.begin(), out.end());
    return out;
  }

private:
  std::string root_;
};

// Binary mode keeps line ends as given, and the stream is closed on return, so the bytes are on
// file before the next step looks at them.
void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened reads as "", the same as an empty one; the first test relies on this
// for a target that does not exist yet.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives the full path of a program lying beside the test executable, since ChildProcess does not
// look up bare names on the search path.
std::string bin_file(const char *name) {
  char self[MAX_PATH];
  // An ASSERT returns without a value, so it can't be used in a function that returns a string;
  // hence EXPECT.
  EXPECT_GT(module_file_name(self, sizeof self), 0u);
  return (fs::path(self).parent_path() / name).string();
}

} // namespace

TEST(AtomicFileWin, CreatesOrReplacesAndLeavesNothingElse) {
  TempFolder t;
  // Both passes share the folder and the first leaves out.jpg behind, so the pass that needs a
  // free name has to come first.
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "replacing" : "new");
    const std::string target = t.path("out.jpg");
    if (existing)
      write_file(target, "old contents, longer than the new ones");
    AtomicFile f;
    ASSERT_TRUE(f.create(target.c_str())) << f.error();
    ASSERT_TRUE(f.write("new", 3));
    // Before the commit the old file is still whole.
    EXPECT_EQ(read_file(target),
              existing ? "old contents, longer than the new ones" : "");
    ASSERT_TRUE(f.commit()) << f.error();
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(t.names(), std::vector<std::string>{"out.jpg"});
    // The temporary file's hidden attribute does not come along.
    EXPECT_FALSE(GetFileAttributesA(target.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  }
}

TEST(AtomicFileWin, DiscardedOrDestroyedLeavesNothing) {
  TempFolder t;
  write_file(t.path("keep.jpg"), "old");
  {
    // The two blocks end an unfinished file in the two possible ways: here by discard(), below by
    // the destructor without a commit. The folder is looked at after both.
    AtomicFile f;
    ASSERT_TRUE(f.create(t.path("keep.jpg").c_str()));
    ASSERT_TRUE(f.write("partial", 7));
    f.discard();
  }
  {
    AtomicFile f;
    ASSERT_TRUE(f.create(t.path("new.jpg").c_str()));
    ASSERT_TRUE(f.write("partial", 7));
  }
  EXPECT_EQ(t.names(), std::vector<std::string>{"keep.jpg"});
  EXPECT_EQ(read_file(t.path("keep.jpg")), "old");
}

TEST(AtomicFileWin, RefusesFoldersDevicesAndReadOnlyFiles) {
  TempFolder t;
  fs::create_directory(t.path("folder"));
  write_file(t.path("locked.jpg"), "locked");
  SetFileAttributesA(t.path("locked.jpg").c_str(), FILE_ATTRIBUTE_READONLY);
  // Each target is refused by create() itself, before anything is written, and error() gives an
  // errno value even though the causes are Windows ones.
  struct Case {
    std::string target;
    int error;
  } cases[] = {
      {t.path("folder"), EISDIR},
      {"NUL", EINVAL},
      {t.path("locked.jpg"), EACCES},
      {t.path("missing\\x.jpg"), ENOENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    AtomicFile f;
    EXPECT_FALSE(f.create(c.target.c_str()));
    EXPECT_EQ(f.error(), c.error);
  }
  EXPECT_EQ(read_file(t.path("locked.jpg")), "locked");
  // The refused attempts must not leave a temporary file either.
  EXPECT_EQ(t.names(), (std::vector<std::string>{"folder", "locked.jpg"}));
}

// The resizer is ended with TerminateProcess when the user aborts: its
// unfinished file must go with it.
TEST(AtomicFileWin, AKilledWriterLeavesNothing) {
  TempFolder t;
  write_file(t.path("keep.jpg"), "old");
  ChildProcess child;
  ASSERT_TRUE(child.start(
      {bin_file("child_probe.exe"), "atomic", t.path("keep.jpg")}, true));
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The second entry beside keep.jpg is the child's temporary file. wait_for_end serves as a 20 ms
  // pause between looks, and the deadline keeps a child that fails from hanging the test.
  while (t.names().size() < 2 && std::chrono::steady_clock::now() < until)
    child.wait_for_end(20);
  // Checked before the child is stopped: without it the test would also pass if the child had
  // never begun to write.
  ASSERT_EQ(t.names().size(), 2u) << "the child made no temporary file";
  child.stop(0);
  // A child that was stopped reports -1 rather than an exit code of its own.
  EXPECT_EQ(child.exit_code(), -1);
  EXPECT_EQ(t.names(), std::vector<std::string>{"keep.jpg"});
  EXPECT_EQ(read_file(t.path("keep.jpg")), "old");
}

// A target found free is created new: MoveFileEx without replacing, so a
// file that took the name meanwhile stays.
TEST(AtomicFileWin, ANewFileNeverReplacesWhatTookItsName) {
  TempFolder t;
  write_file(t.path("taken.jpg"), "theirs");
  AtomicFile f;
  // With true as the second argument the target must be new. A name already taken is refused here
  // at once; raced.jpg is taken only after create(), so there it is commit() that must notice.
  EXPECT_FALSE(f.create(t.path("taken.jpg").c_str(), true));
  EXPECT_EQ(f.error(), EEXIST);
  ASSERT_TRUE(f.create(t.path("raced.jpg").c_str(), true)) << f.error();
  ASSERT_TRUE(f.write("mine", 4));
  write_file(t.path("raced.jpg"), "theirs");
  EXPECT_FALSE(f.commit());
  EXPECT_EQ(f.error(), EEXIST);
  // The same object is used again after a failed commit. The list at the end also shows that the
  // failed attempt left no temporary file.
  ASSERT_TRUE(f.create(t.path("new.jpg").c_str(), true)) << f.error();
  ASSERT_TRUE(f.write("mine", 4));
  ASSERT_TRUE(f.commit()) << f.error();
  EXPECT_EQ(read_file(t.path("taken.jpg")), "theirs");
  EXPECT_EQ(read_file(t.path("raced.jpg")), "theirs");
  EXPECT_EQ(read_file(t.path("new.jpg")), "mine");
  EXPECT_EQ(t.names(),
            (std::vector<std::string>{"new.jpg", "raced.jpg", "taken.jpg"}));
}

// A writer ended between lifting the deletion mark and the move leaves its
// hidden file, named with its process id; the next writer in the folder
// removes it, and only the files of writers that have ended.
TEST(AtomicFileWin, HiddenFilesOfEndedWritersAreCleared) {
  TempFolder t;
  write_file(t.path("keep.jpg"), "old");
  ChildProcess child;
  ASSERT_TRUE(child.start({bin_file("child_probe.exe"), "rename",
                           t.path("keep.jpg"), t.path("ready")},
                          true));
  // Read while the child still runs, because id() gives -1 once it has ended.
  const long pid = child.id();
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The child creates the file ready from its hook just before the rename, so once it exists the
  // hidden file is complete but not yet moved.
  while (GetFileAttributesA(t.path("ready").c_str()) ==
             INVALID_FILE_ATTRIBUTES &&
         std::chrono::steady_clock::now() < until)
    child.wait_for_end(20);
  child.stop(0);
  std::vector<std::string> left = t.names();
  // The three are the hidden file, keep.jpg and ready; the hidden name sorts first, so left[0] is
  // the one examined.
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(hidden_file_writer(left[0].c_str()), pid) << left[0];
  EXPECT_EQ(read_file(t.path(left[0])), "finished");
  EXPECT_EQ(read_file(t.path("keep.jpg")), "old");

  // A hidden name carrying this process's id stands for a writer still running. Of the two hidden
  // files only the killed child's may go, so the count below is 1.
  const std::string own = std::string(hidden_file_prefix) +
                          std::to_string(GetCurrentProcessId()) + "-0123abcd" +
                          hidden_file_suffix;
  write_file(t.path(own), "a writer at work");
  EXPECT_EQ(remove_stale_files(t.path("").c_str()), 1);
  EXPECT_EQ(t.names(), (std::vector<std::string>{own, "keep.jpg", "ready"}));
  // A whole write in the same folder must spare the running writer's file too.
  EXPECT_TRUE(write_file_atomically(t.path("keep.jpg").c_str(), "new", 3));
  EXPECT_EQ(read_file(t.path("keep.jpg")), "new");
  EXPECT_EQ(t.names(), (std::vector<std::string>{own, "keep.jpg", "ready"}));
}

TEST(FileStatusWin, TellsFilesFoldersAndDevicesApart) {
  TempFolder t;
  write_file(t.path("a.jpg"), "a");
  fs::create_directory(t.path("sub"));
  EXPECT_TRUE(path_exists(t.path("a.jpg").c_str()));
  EXPECT_TRUE(path_exists(t.path("sub").c_str()));
  EXPECT_TRUE(path_exists((t.path("sub") + "\\").c_str()));
  EXPECT_FALSE(path_exists(t.path("b.jpg").c_str()));

  EXPECT_TRUE(is_readable_file(t.path("a.jpg").c_str()));
  // A folder, a missing file and two devices: none may be opened as a regular file, and the
  // failure shows as a negative descriptor.
  for (const std::string &not_file : {t.path("sub"), t.path("b.jpg"),
                                      std::string("NUL"), std::string("CON")}) {
    EXPECT_FALSE(is_readable_file(not_file.c_str())) << not_file;
    EXPECT_LT(open_regular_file(not_file.c_str()), 0) << not_file;
  }

  // One file however it is spelt; two files with equal contents are two.
  write_file(t.path("b.jpg"), "a");
  EXPECT_TRUE(same_file(t.path("a.jpg").c_str(), t.path("A.JPG").c_str()));
  EXPECT_TRUE(
      same_file(t.path("a.jpg").c_str(), t.path("sub\\..\\a.jpg").c_str()));
  EXPECT_FALSE(same_file(t.path("a.jpg").c_str(), t.path("b.jpg").c_str()));
  EXPECT_FALSE(same_file(t.path("a.jpg").c_str(), t.path("c.jpg").c_str()));

  EXPECT_EQ(folder_problem(t.path("sub").c_str()), 0);
  EXPECT_EQ(folder_problem(t.path("gone").c_str()), ENOENT);
  EXPECT_EQ(folder_problem(t.path("a.jpg").c_str()), ENOTDIR);
  // None of the questions asked above may leave a file behind in the folder.
  EXPECT_EQ(t.names(), (std::vector<std::string>{"a.jpg", "b.jpg", "sub"}));
}

TEST(CopyFileWin, CopiesEveryByteAndLeavesTheSelfCopyAlone) {
  TempFolder t;
  ScriptedDialogs dialogs;
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  // Larger than one buffer and one turn, and not a multiple of either.
  std::string bytes(9 * 1024 * 1024 + 123, '\0');
  for (char &c : bytes)
    c = static_cast<char>(random());
  write_file(t.path("in.jpg"), bytes);
  write_file(t.path("out.jpg"), "an older, different file");
  // The callback counts its calls and returns true each time (1 > 0, 2 > 0 and so on), which lets
  // the copy run to its end.
  int turns = 0;
  EXPECT_EQ(copy_file(t.path("in.jpg").c_str(), t.path("out.jpg").c_str(),
                      [&] { return ++turns > 0; }),
            0);
  EXPECT_EQ(read_file(t.path("out.jpg")), bytes);
  EXPECT_GT(turns, 0);

  // The same file under another spelling: nothing to do, nothing emptied.
  EXPECT_EQ(copy_file(t.path("in.jpg").c_str(), t.path("IN.JPG").c_str()), 0);
  EXPECT_EQ(read_file(t.path("in.jpg")), bytes);
  EXPECT_EQ(t.names(), (std::vector<std::string>{"in.jpg", "out.jpg"}));
  EXPECT_TRUE(dialogs.shown.empty());
}

// Each word arrives in the child exactly as given, whatever it holds.
TEST(ChildProcessWin, WordsSurviveTheCommandLine) {
  TempFolder t;
  // The words hold what command-line quoting can spoil: an empty word vanishes without quotes, and
  // a backslash at the end would escape the closing quote unless doubled. The last one has
  // characters outside ASCII.
  const std::vector<std::string> words = {
      "plain",
      "with space",
      "",
      "quote\"inside",
      "trailing\\",
      "back\\\\slashes \\\"quoted\\\"",
      "C:\\Program Files\\x\\",
      "50% @ $HOME ; 'single' & | < >",
      "caf\xc3\xa9 \xe2\x9c\x93",
  };
  std::vector<std::string> cmd = {bin_file("child_probe.exe"), "args",
                                  t.path("args.txt")};
  cmd.insert(cmd.end(), words.begin(), words.end());
  ChildProcess child;
  ASSERT_TRUE(child.start(cmd));
  while (!child.wait_for_end(100)) {
  }
  ASSERT_EQ(child.exit_code(), 0);
  // Built in the child's own format, with lengths in bytes: "with space" gives "10 with space",
  // the empty word gives "0 " and the last word counts 9.
  std::string expected;
  for (const std::string &w : words)
    expected += std::to_string(w.size()) + " " + w + "\n";
  EXPECT_EQ(read_file(t.path("args.txt")), expected);
}

TEST(ChildProcessWin, ExitCodesErrorOutputAndStop) {
  ChildProcess child;
  ASSERT_TRUE(child.start(
      {bin_file("child_probe.exe"), "exit", "3", "bad image\n"}, true));
  while (!child.wait_for_end(100)) {
  }
  EXPECT_EQ(child.exit_code(), 3);
  // The C runtime's text mode ends the line with CR LF, as pixelGrind's.
  EXPECT_EQ(child.error_output(), "bad image\r\n");
  EXPECT_EQ(child.id(), -1);

  ChildProcess missing;
  EXPECT_FALSE(missing.start({bin_file("no_such_program.exe")}));
  // The search path is not used: a bare name not in the folder fails.
  EXPECT_FALSE(missing.start({"cmd.exe", "/c", "exit 0"}));

  ChildProcess sleeper;
  ASSERT_TRUE(sleeper.start({bin_file("child_probe.exe"), "sleep", "60000"}));
  EXPECT_FALSE(sleeper.wait_for_end(100));
  // Ten seconds is generous beside the 200 ms given to stop() but far below the child's 60-second
  // sleep, so passing means that the child was ended, not waited out.
  const auto before = std::chrono::steady_clock::now();
  sleeper.stop(200);
  EXPECT_LT(std::chrono::steady_clock::now() - before,
            std::chrono::seconds(10));
  EXPECT_EQ(sleeper.exit_code(), -1);
}

// Variables given for one child reach it; the caller's environment stays.
TEST(ChildProcessWin, AddsVariablesForTheChildOnly) {
  // Set in the caller first, so that the child's value has something to override and the check at
  // the end can tell whether the caller's value survived.
  SetEnvironmentVariableA("MQ_TEST_SET", "caller");
  for (const char *name : {"MQ_TEST_SET", "MQ_TEST_NEW", "SystemRoot"}) {
    ChildProcess child;
    ASSERT_TRUE(child.start({bin_file("child_probe.exe"), "env", name}, true,
                            {"MQ_TEST_SET=child", "MQ_TEST_NEW=1"}));
    while (!child.wait_for_end(100)) {
    }
    const std::string value = child.error_output();
    if (std::string(name) == "MQ_TEST_SET")
      EXPECT_EQ(value, "child");
    else if (std::string(name) == "MQ_TEST_NEW")
      EXPECT_EQ(value, "1");
    else
      EXPECT_NE(value, "(unset)"); // the rest of the environment came along
  }
  // Zeroed, so that a variable gone missing reads as "" and fails the comparison.
  char buf[64] = {};
  GetEnvironmentVariableA("MQ_TEST_SET", buf, sizeof buf);
  EXPECT_STREQ(buf, "caller");
  // A null value deletes the variable, so that later tests in this process don't inherit it.
  SetEnvironmentVariableA("MQ_TEST_SET", nullptr);
}

TEST(ModulePathWin, NamesThisExecutable) {
  char path[MAX_PATH];
  std::size_t n = module_file_name(path, sizeof path);
  ASSERT_GT(n, 0u);
  // Tied to the name the test program is built under; renaming that program means changing it
  // here.
  EXPECT_EQ(fs::path(path).filename().string(), "batch_tests.exe");
  // Four bytes can't hold the path, as the file name alone has 15 characters. The answer must then
  // be 0 and an empty string, not a path cut short.
  char tiny[4];
  EXPECT_EQ(module_file_name(tiny, sizeof tiny), 0u);
  EXPECT_EQ(tiny[0], '\0');
  EXPECT_FALSE(current_working_directory().empty());
}
