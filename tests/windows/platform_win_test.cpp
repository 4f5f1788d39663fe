// The Windows platform services on the paths that differ from POSIX: the
// named temporary file and MoveFileEx, handles instead of inodes, devices
// by type, CreateProcess with a quoted command line, the module path.
#include "batch/file_copy.h"
#include "batch/tool_pool.h"
#include "platform/atomic_file.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/long_path_win.h"
#include "platform/process.h"
#include "platform/processors.h"
#include "platform/user_folders.h"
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

// A source whose size moves while it is copied fails as a short read: the
// old target stays and nothing is left.
TEST(CopyFileWin, ASourceThatShrinksOrGrowsMeanwhileFails) {
  for (long long new_size : {0LL, 3LL << 20, 12LL << 20, 30LL << 20}) {
    SCOPED_TRACE(new_size);
    TempFolder t;
    ScriptedDialogs dialogs;
    write_file(t.path("in.raw"), std::string(20 << 20, 'x'));
    write_file(t.path("out.raw"), "old");
    int turns = 0;
    EXPECT_EQ(copy_file(t.path("in.raw").c_str(), t.path("out.raw").c_str(),
                        [&] {
                          if (turns++ == 0) {
                            HANDLE h = CreateFileA(
                                t.path("in.raw").c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                            LARGE_INTEGER at;
                            at.QuadPart = new_size;
                            EXPECT_TRUE(
                                SetFilePointerEx(h, at, nullptr, FILE_BEGIN) &&
                                SetEndOfFile(h));
                            CloseHandle(h);
                          }
                          return true;
                        }),
              copy_failed);
    EXPECT_GE(turns, 1);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_NE(dialogs.shown[0].text.find("Code 4"), std::string::npos)
        << dialogs.shown[0].text;
    EXPECT_EQ(read_file(t.path("out.raw")), "old");
    EXPECT_EQ(t.names(), (std::vector<std::string>{"in.raw", "out.raw"}));
  }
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
  // It once failed under wine, right after the two refused starts above;
  // the system's reason names the next one.
  ASSERT_TRUE(sleeper.start({bin_file("child_probe.exe"), "sleep", "60000"}))
      << "CreateProcess error " << GetLastError();
  EXPECT_FALSE(sleeper.wait_for_end(100));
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

// A wait for several children ends at the first end, and a pool of runs
// stops together.
TEST(ChildProcessWin, WaitForAnyAndAPoolOfRuns) {
  ChildProcess slow, quick;
  ASSERT_TRUE(slow.start({bin_file("child_probe.exe"), "sleep", "60000"}));
  ASSERT_TRUE(quick.start({bin_file("child_probe.exe"), "sleep", "200"}));
  const auto before = std::chrono::steady_clock::now();
  wait_for_any({&slow, &quick}, 60000);
  EXPECT_LT(std::chrono::steady_clock::now() - before,
            std::chrono::seconds(30));
  EXPECT_EQ(quick.id(), -1);
  EXPECT_EQ(quick.exit_code(), 0);
  EXPECT_NE(slow.id(), -1);
  slow.stop(0);

  EXPECT_GE(usable_processors(), 1);
  EXPECT_GT(available_memory_mb(), 0);

  ToolPool pool(tool_settings(usable_processors(), 2, 1024));
  ResizerCommand sleeper;
  sleeper.words = {bin_file("child_probe.exe"), "sleep", "60000"};
  ASSERT_TRUE(pool.start(1, sleeper));
  ASSERT_TRUE(pool.start(2, sleeper));
  EXPECT_EQ(pool.running(), 2);
  EXPECT_TRUE(pool.wait(100).empty());
  const auto stopping = std::chrono::steady_clock::now();
  pool.stop_all(200);
  EXPECT_LT(std::chrono::steady_clock::now() - stopping,
            std::chrono::seconds(10));
  EXPECT_EQ(pool.running(), 0);
}

// A writer that has exited while something still holds its process handle
// keeps its id, as a zombie does elsewhere: it writes nothing more, so its
// file goes. One still running keeps its file.
TEST(AtomicFileWin, AnExitedWriterStillHeldCountsAsEnded) {
  TempFolder t;
  auto start = [](std::string line) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    EXPECT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    return pi;
  };
  const std::string probe = "\"" + bin_file("child_probe.exe") + "\"";
  PROCESS_INFORMATION ended = start(probe + " exit 0 x");
  PROCESS_INFORMATION running = start(probe + " sleep 60000");
  ASSERT_EQ(WaitForSingleObject(ended.hProcess, 20000), WAIT_OBJECT_0);
  auto name = [](DWORD pid) {
    return std::string(hidden_file_prefix) + std::to_string(pid) + "-0123abcd" +
           hidden_file_suffix;
  };
  write_file(t.path(name(ended.dwProcessId)), "stale");
  write_file(t.path(name(running.dwProcessId)), "in use");

  EXPECT_EQ(remove_stale_files(t.path("").c_str()), 1);
  EXPECT_EQ(t.names(), std::vector<std::string>{name(running.dwProcessId)});

  TerminateProcess(running.hProcess, 0);
  WaitForSingleObject(running.hProcess, 20000);
  CloseHandle(running.hProcess);
  CloseHandle(ended.hProcess);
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

// Where settings go when the program's folder takes none, and the tests
// that decide it: a real file made and removed, nothing left behind.
TEST(SettingsFolderWin, UserFolderAndWhatAFolderTakes) {
  const std::string user = user_settings_folder();
  ASSERT_GT(user.size(), 12u);
  EXPECT_EQ(user.substr(user.size() - 12), "\\Marbelquist");
  EXPECT_TRUE(fs::is_directory(fs::path(user).parent_path())) << user;

  TempFolder t;
  const std::string nested = t.path("a\\b\\c");
  EXPECT_TRUE(make_folders(nested));
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_TRUE(make_folders(nested)); // already there

  EXPECT_TRUE(folder_takes_files(t.path("a").c_str()));
  EXPECT_EQ(t.names(), std::vector<std::string>{"a"});
  EXPECT_FALSE(folder_takes_files(t.path("missing").c_str()));

  write_file(t.path("s.dat"), "x");
  EXPECT_FALSE(folder_takes_files(t.path("s.dat").c_str()));
  EXPECT_TRUE(file_may_be_written(t.path("s.dat").c_str()));
  EXPECT_EQ(read_file(t.path("s.dat")), "x");
  SetFileAttributesA(t.path("s.dat").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(file_may_be_written(t.path("s.dat").c_str()));
  EXPECT_FALSE(file_may_be_written(t.path("a").c_str()));
  EXPECT_FALSE(file_may_be_written(t.path("missing").c_str()));
  EXPECT_EQ(std::string(settings_line_end), "\r\n");
}

// Names from the command line, resolved against the folder the program
// started in, in every form Windows has.
TEST(WorkingDirectoryWin, AbsolutePathFromTheWorkingFolder) {
  TempFolder t;
  const std::string before = current_working_directory();
  const std::string folder = fs::canonical(t.path("")).string();
  ASSERT_TRUE(change_working_directory(folder.c_str()));
  const std::string drive = folder.substr(0, 2);
  struct Case {
    std::string path, absolute;
  } cases[] = {
      {"a.jpg", folder + "\\a.jpg"},
      {".\\-b.jpg", folder + "\\-b.jpg"},
      {"./-b.jpg", folder + "\\-b.jpg"},
      {"sub\\..\\c.jpg", folder + "\\c.jpg"},
      {"\\top.jpg", drive + "\\top.jpg"},
      {"D:\\x\\y.jpg", "D:\\x\\y.jpg"},
      {"\\\\server\\share\\z.jpg", "\\\\server\\share\\z.jpg"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(absolute_path(c.path), c.absolute) << c.path;
  EXPECT_EQ(absolute_path(""), "");
  ASSERT_TRUE(change_working_directory(before.c_str()));
}

// The long form the wide functions are given: absolute, normalised, with
// the prefix that lifts the 260-character limit.
TEST(LongPathWin, Forms) {
  const std::string folder = current_working_directory();
  struct Case {
    std::string path;
    std::wstring long_form;
  } cases[] = {
      {"C:\\a\\..\\b/c.jpg", L"\\\\?\\C:\\b\\c.jpg"},
      {"\\\\server\\share\\z.jpg", L"\\\\?\\UNC\\server\\share\\z.jpg"},
      {"\\\\?\\C:\\as\\it\\is", L"\\\\?\\C:\\as\\it\\is"},
      {"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
      {"NUL", L"NUL"},
      {"rel.jpg", L"\\\\?\\" + wide(folder) + L"\\rel.jpg"},
      {"", L""},
  };
  for (const Case &c : cases)
    EXPECT_TRUE(long_path(c.path) == c.long_form) << c.path;
  EXPECT_EQ(utf8(long_path("C:\\\xc3\xa9t\xc3\xa9.jpg")),
            "\\\\?\\C:\\\xc3\xa9t\xc3\xa9.jpg");
  EXPECT_EQ(short_form("\\\\?\\UNC\\server\\s"), "\\\\server\\s");
  EXPECT_EQ(short_form("\\\\?\\C:\\x"), "C:\\x");
  EXPECT_EQ(short_form("C:\\x"), "C:\\x");
}

namespace {

// Made with the wide functions and the long form directly, so that the
// test does not lean on what it tests.
void make_long_file(const std::string &path, const std::string &bytes) {
  HANDLE h = CreateFileW(long_path(path).c_str(), GENERIC_WRITE, 0, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  DWORD put = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  CloseHandle(h);
  ASSERT_EQ(put, bytes.size());
}

std::string read_long_file(const std::string &path) {
  HANDLE h =
      CreateFileW(long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return "(none)";
  std::string out(1 << 16, '\0');
  DWORD got = 0;
  ReadFile(h, &out[0], static_cast<DWORD>(out.size()), &got, nullptr);
  CloseHandle(h);
  out.resize(got);
  return out;
}

std::vector<std::string> long_folder_names(const std::string &folder) {
  std::vector<std::string> out;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(long_path(folder + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE)
    return out;
  do {
    const std::string name = utf8(found.cFileName);
    if (name != "." && name != "..")
      out.push_back(name);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  std::sort(out.begin(), out.end());
  return out;
}

void remove_long_tree(const std::string &folder) {
  for (const std::string &name : long_folder_names(folder)) {
    const std::string path = folder + "\\" + name;
    const std::wstring w = long_path(path);
    SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (GetFileAttributesW(w.c_str()) & FILE_ATTRIBUTE_DIRECTORY)
      remove_long_tree(path);
    else
      DeleteFileW(w.c_str());
  }
  RemoveDirectoryW(long_path(folder).c_str());
}

// Folders below base, each name 50 characters or fewer, to exactly length
// characters in all.
std::string long_folder(const std::string &base, std::size_t length) {
  std::string path = base;
  CreateDirectoryW(long_path(path).c_str(), nullptr);
  while (path.size() < length) {
    std::size_t left = length - path.size() - 1;
    // 50 at a time; the rest at once where 50 would leave too little.
    std::size_t n = left > 60 ? 50 : left;
    path += "\\" + std::string(n, static_cast<char>('a' + path.size() % 26));
    if (!CreateDirectoryW(long_path(path).c_str(), nullptr))
      ADD_FAILURE() << "cannot make " << path;
  }
  return path;
}

} // namespace

// Paths past 260 characters, whatever the system's LongPathsEnabled says:
// a 333-character source, a 256-character output folder.
TEST(LongPathWin, EveryFileOperationReachesPast260Characters) {
  TempFolder t;
  const std::string base = t.path("long");
  ASSERT_TRUE(CreateDirectoryW(long_path(base).c_str(), nullptr));
  const std::string out = long_folder(base + "\\o", 256);
  ASSERT_EQ(out.size(), 256u);
  // The source's folder, and its name of 16 characters.
  const std::string source =
      long_folder(base + "\\i", 333 - 16) + "\\source-file.jpg";
  ASSERT_EQ(source.size(), 333u);
  struct Remove {
    std::string folder;
    ~Remove() { remove_long_tree(folder); }
  } cleanup{base};
  const std::string bytes = "image bytes, whatever they are";
  make_long_file(source, bytes);

  EXPECT_TRUE(path_exists(source.c_str()));
  EXPECT_TRUE(path_exists(out.c_str()));
  EXPECT_TRUE(is_readable_file(source.c_str()));
  EXPECT_TRUE(same_file(source.c_str(), source.c_str()));
  EXPECT_EQ(folder_problem(out.c_str()), 0);
  int fd = open_regular_file(source.c_str());
  EXPECT_GE(fd, 0);
  close_file(fd);
  std::FILE *stream = open_regular_stream(source.c_str());
  ASSERT_NE(stream, nullptr);
  std::fclose(stream);

  // The copy, a new file, a replaced one, and the hidden file of a writer
  // that has ended, cleared away.
  ScriptedDialogs dialogs;
  const std::string copy = out + "\\copy.jpg";
  EXPECT_EQ(copy_file(source.c_str(), copy.c_str()), copy_done);
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(read_long_file(copy), bytes);
  const std::string stale =
      out + "\\" + hidden_file_prefix + "999999-0123abcd" + hidden_file_suffix;
  make_long_file(stale, "stale");
  EXPECT_EQ(remove_stale_files(out.c_str()), 1);
  EXPECT_TRUE(write_file_atomically(copy.c_str(), "new", 3));
  EXPECT_EQ(read_long_file(copy), "new");
  EXPECT_TRUE(rewrite_in_place(copy.c_str(), "again", 5));
  EXPECT_EQ(read_long_file(copy), "again");
  EXPECT_EQ(long_folder_names(out), std::vector<std::string>{"copy.jpg"});
  EXPECT_EQ(long_folder_names(folder_of(source)),
            std::vector<std::string>{"source-file.jpg"});

  // Where settings may go.
  const std::string nested = out + "\\s\\t";
  EXPECT_TRUE(make_folders(nested));
  EXPECT_TRUE(folder_takes_files(nested.c_str()));
  EXPECT_TRUE(file_may_be_written(copy.c_str()));
  EXPECT_EQ(absolute_path(source), source);
}
