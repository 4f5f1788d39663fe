#include "platform/atomic_file.h"
#include "unit/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Both ways of making the unfinished file: nameless where the file system
// can, a hidden name where it cannot.
class AtomicFileTest : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override { AtomicFile::force_named_fallback(GetParam()); }
  void TearDown() override { AtomicFile::force_named_fallback(false); }

  std::string at(const std::string &name) const { return folder.path(name); }
  bool replace(const std::string &path, const std::string &text) {
    return write_file_atomically(path.c_str(), text.data(), text.size());
  }
  std::vector<std::string> names() const { return list_folder(folder.root()); }

  TempFolder folder;
};

} // namespace

TEST_P(AtomicFileTest, CreatesOrReplacesAndLeavesNoTemporaryFile) {
  EXPECT_TRUE(replace(at("settings"), "first\n"));
  EXPECT_EQ(read_file(at("settings")), "first\n");
  EXPECT_TRUE(replace(at("settings"), ""));
  EXPECT_EQ(read_file(at("settings")), "");
  EXPECT_TRUE(replace(at("settings"), std::string(100000, 'x')));
  EXPECT_EQ(read_file(at("settings")).size(), 100000u);
  EXPECT_EQ(names(), std::vector<std::string>{"settings"});

  // Given up half way: the old contents stay and nothing else appears.
  {
    AtomicFile out;
    ASSERT_TRUE(out.create(at("settings").c_str()));
    ASSERT_TRUE(out.write("partial", 7));
  }
  EXPECT_EQ(read_file(at("settings")).size(), 100000u);
  EXPECT_EQ(names(), std::vector<std::string>{"settings"});
}

// What writing in place would have done: the permissions stay, and a
// symbolic link keeps pointing at the file that gets the new contents.
TEST_P(AtomicFileTest, KeepsPermissionsAndFollowsALink) {
  write_file(at("real"), "old\n");
  // Where the tests may, the file belongs to someone else, as when an
  // administrator replaces a user's file: it stays that user's.
  const bool as_root = geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(chown(at("real").c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(chmod(at("real").c_str(), 0600), 0);
  ASSERT_EQ(symlink("real", at("link").c_str()), 0);

  EXPECT_TRUE(replace(at("link"), "new\n"));

  struct stat st;
  ASSERT_EQ(lstat(at("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(at("real")), "new\n");
  ASSERT_EQ(stat(at("real").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (as_root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"link", "real"}));
}

// Nothing that is not a regular file is ever replaced, also when reached
// through a link: a device node made here stands for /dev/zero.
TEST_P(AtomicFileTest, RefusesWhatIsNotARegularFile) {
  ASSERT_EQ(mkdir(at("folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo", at("to-fifo").c_str()), 0);
  std::vector<std::string> refused = {"folder", "fifo", "to-fifo",
                                      "missing/settings"};
  if (mknod(at("zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0) {
    ASSERT_EQ(symlink("zero", at("to-zero").c_str()), 0);
    refused.push_back("zero");
    refused.push_back("to-zero");
  }
  const std::vector<std::string> before = names();
  for (const std::string &name : refused) {
    EXPECT_FALSE(replace(at(name), "x")) << name;
    EXPECT_FALSE(
        write_file_atomically(at(name).c_str(), "x", 1, /*in place*/ true))
        << name;
  }
  struct stat st;
  if (stat(at("zero").c_str(), &st) == 0) {
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  EXPECT_TRUE(stat(at("fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  EXPECT_EQ(names(), before);
  EXPECT_FALSE(write_file_atomically(nullptr, "x", 1));
  EXPECT_FALSE(write_file_atomically("", "x", 1));
}

// A kill while the file is being written leaves no trace: the nameless
// file vanishes with the process; the named one is removed on SIGTERM.
TEST_P(AtomicFileTest, AKillWhileWritingLeavesNothing) {
  write_file(at("target"), "old");
  const int sig = GetParam() ? SIGTERM : SIGKILL;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    AtomicFile out;
    std::string chunk(1 << 20, 'x');
    if (!out.create(at("target").c_str()) ||
        !out.write(chunk.data(), chunk.size()))
      _exit(1);
    if (::write(ready[1], "r", 1) != 1)
      _exit(1);
    for (;;)
      pause();
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  kill(pid, sig);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(names(), std::vector<std::string>{"target"});
  EXPECT_EQ(read_file(at("target")), "old");
}

// A target found free is created new: a file that took the name meanwhile
// stays, and the writer hears so; also a link that leads nowhere counts.
TEST_P(AtomicFileTest, ANewFileNeverReplacesWhatTookItsName) {
  AtomicFile out;
  ASSERT_TRUE(out.create(at("new").c_str(), true));
  ASSERT_TRUE(out.write("mine", 4));
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(read_file(at("new")), "mine");

  write_file(at("taken"), "theirs");
  ASSERT_EQ(symlink("nowhere", at("dangling").c_str()), 0);
  for (const char *name : {"new", "taken", "dangling"}) {
    EXPECT_FALSE(out.create(at(name).c_str(), true)) << name;
    EXPECT_EQ(out.error(), EEXIST) << name;
  }

  // Free when looked at, taken by another writer (or a folder) before the
  // commit.
  ASSERT_TRUE(out.create(at("raced").c_str(), true));
  ASSERT_TRUE(out.write("mine", 4));
  write_file(at("raced"), "theirs");
  EXPECT_FALSE(out.commit());
  EXPECT_EQ(out.error(), EEXIST);
  EXPECT_EQ(read_file(at("raced")), "theirs");
  ASSERT_TRUE(out.create(at("folder").c_str(), true));
  ASSERT_TRUE(out.write("mine", 4));
  ASSERT_EQ(mkdir(at("folder").c_str(), 0700), 0);
  EXPECT_FALSE(out.commit());
  EXPECT_EQ(out.error(), EEXIST);
  EXPECT_EQ(read_file(at("new")), "mine");
  EXPECT_EQ(names(), (std::vector<std::string>{"dangling", "folder", "new",
                                               "raced", "taken"}));
}

namespace {

int hook_pipe = -1;
void stop_before_rename() {
  if (::write(hook_pipe, "r", 1) != 1)
    _exit(1);
  for (;;)
    pause();
}

long dead_process_id() {
  pid_t pid = fork();
  if (pid == 0)
    _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

std::string hidden_name_of(long pid, const char *hex = "0123abcd") {
  return std::string(hidden_file_prefix) + std::to_string(pid) + "-" + hex +
         hidden_file_suffix;
}

} // namespace

// The one moment a finished file has a second name: linked under its
// hidden name, not yet renamed over the target. A writer killed there
// leaves that name, recognisably its own; the next writer in the folder
// clears it away. SIGTERM clears it at once.
TEST_P(AtomicFileTest, AKillBeforeTheRenameLeavesNothingForLong) {
  for (int sig : {SIGKILL, SIGTERM}) {
    write_file(at("target"), "old");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
      hook_pipe = ready[1];
      AtomicFile::before_rename_hook(stop_before_rename);
      write_file_atomically(at("target").c_str(), "new", 3);
      _exit(1);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    const std::vector<std::string> during = names();
    ASSERT_EQ(during.size(), 2u) << sig;
    EXPECT_EQ(hidden_file_writer(during[0].c_str()), pid) << during[0];
    EXPECT_EQ(read_file(at(during[0])), "new");
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(read_file(at("target")), "old");
    if (sig == SIGKILL) {
      EXPECT_EQ(names(), during);
      EXPECT_TRUE(replace(at("other"), "x"));
      EXPECT_EQ(names(), (std::vector<std::string>{"other", "target"}));
      unlink(at("other").c_str());
    }
    EXPECT_EQ(names(), std::vector<std::string>{"target"}) << sig;
  }
}

INSTANTIATE_TEST_SUITE_P(Nameless, AtomicFileTest, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(NamedFallback, AtomicFileTest,
                         ::testing::Values(true));

// A folder that takes no new file: an existing, writable file of it may be
// rewritten in place when the caller allows it, and only then.
TEST(AtomicFileInPlace, OnlyWhenAllowedAndTheFolderRefusesNewFiles) {
  TempFolder folder;
  const std::string file = folder.path("settings");
  write_file(file, "old contents\n");
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  ASSERT_EQ(chmod(folder.root().c_str(), 0555), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // Permissions do not stop root: give them up in this child.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
      _exit(9);
    if (write_file_atomically(file.c_str(), "new\n", 4, false))
      _exit(2);
    if (!write_file_atomically(file.c_str(), "new\n", 4, true))
      _exit(3);
    if (write_file_atomically(folder.path("other").c_str(), "x", 1, true))
      _exit(4);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  chmod(folder.root().c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(file), "new\n");
  EXPECT_EQ(list_folder(folder.root()), std::vector<std::string>{"settings"});
}

// Only what a writer of ours left and will never finish goes: our exact
// name, a regular file of this user, a writer process that has ended.
TEST(AtomicFileStale, RemovesOnlyTheFilesOfEndedWriters) {
  TempFolder folder;
  const long dead = dead_process_id();
  const std::string gone = hidden_name_of(dead);
  const std::vector<std::string> kept = {
      hidden_name_of(getpid()),         // this process: alive
      hidden_name_of(1),                // init: alive, not ours to judge
      hidden_name_of(dead, "0123ABCD"), // not a name we write
      hidden_name_of(dead) + ".x",      //
      ".marbelquist-0123abcd.part",     // no writer named
      hidden_name_of(dead, "00000001"), // a folder
      hidden_name_of(dead, "00000002"), // a link
      hidden_name_of(dead, "00000003"), // another user's, when root
      "photo.jpg"};
  write_file(folder.path(gone), "stale");
  for (const std::string &name : kept)
    write_file(folder.path(name), "keep");
  for (const char *hex : {"00000001", "00000002"})
    unlink(folder.path(hidden_name_of(dead, hex)).c_str());
  ASSERT_EQ(mkdir(folder.path(hidden_name_of(dead, "00000001")).c_str(), 0700),
            0);
  ASSERT_EQ(symlink("photo.jpg",
                    folder.path(hidden_name_of(dead, "00000002")).c_str()),
            0);
  const std::string others = folder.path(hidden_name_of(dead, "00000003"));
  if (geteuid() == 0) {
    ASSERT_EQ(chown(others.c_str(), 65534, 65534), 0);
  } else {
    unlink(others.c_str());
  }
  const std::vector<std::string> before = list_folder(folder.root());

  EXPECT_EQ(remove_stale_files(folder.root().c_str()), 1);
  std::vector<std::string> expected = before;
  expected.erase(std::find(expected.begin(), expected.end(), gone));
  EXPECT_EQ(list_folder(folder.root()), expected);
  EXPECT_EQ(remove_stale_files(folder.root().c_str()), 0);
  EXPECT_EQ(remove_stale_files(folder.path("missing").c_str()), 0);
}

// A writer killed while its parent is gone stays a zombie until init
// collects it: it has ended and writes nothing, so its file goes. A
// writer that still runs keeps its file.
TEST(AtomicFileStale, AZombieWriterCountsAsEnded) {
  TempFolder folder;
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  const pid_t running = fork();
  if (running == 0) {
    close(hold[1]);
    char c;
    _exit(read(hold[0], &c, 1) < 0 ? 1 : 0); // until the pipe closes
  }
  close(hold[0]);
  const pid_t zombie = fork();
  if (zombie == 0)
    _exit(0);
  // Waits for it to end without collecting it: it stays a zombie.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT),
            0);
  write_file(folder.path(hidden_name_of(zombie)), "stale");
  write_file(folder.path(hidden_name_of(running)), "in use");

  EXPECT_EQ(remove_stale_files(folder.root().c_str()), 1);
  EXPECT_EQ(list_folder(folder.root()),
            std::vector<std::string>{hidden_name_of(running)});

  close(hold[1]);
  waitpid(running, nullptr, 0);
  waitpid(zombie, nullptr, 0);
}

TEST(AtomicFileStale, TellsOurHiddenNamesApart) {
  const struct {
    const char *name;
    long writer;
  } cases[] = {
      {".marbelquist-4242-0123abcd.part", 4242},
      {".marbelquist-1-ffffffff.part", 1},
      {".marbelquist-0-0123abcd.part", 0},
      {".marbelquist-04242-0123abcd.part", 0},
      {".marbelquist--4242-0123abcd.part", 0},
      {".marbelquist-4242-0123abc.part", 0},
      {".marbelquist-4242-0123abcde.part", 0},
      {".marbelquist-4242-0123abcd.parts", 0},
      {".marbelquist-4242-0123abcd", 0},
      {".marbelquist-0123abcd.part", 0},
      {".marbelquist-99999999999999999999-0123abcd.part", 0},
      {"marbelquist-4242-0123abcd.part", 0},
      {"", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(hidden_file_writer(c.name), c.writer) << c.name;
  EXPECT_EQ(hidden_file_writer(nullptr), 0);
}
