#include "platform/atomic_file.h"
#include "unit/support/temp_folder.h"

#include <gtest/gtest.h>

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
