#include "batch/file_copy.h"
#include "unit/support/scripted_dialogs.h"
#include "unit/support/small_folder.h"
#include "unit/support/temp_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char &c : s)
    c = static_cast<char>(gen());
  return s;
}

// The number in "... Code N ...", or 0 when no copy warning was shown.
int warning_code(const ScriptedDialogs &d) {
  if (d.shown.empty())
    return 0;
  EXPECT_EQ(d.shown.size(), 1u) << "one warning per failure";
  EXPECT_EQ(d.shown[0].kind, DialogKind::message);
  const std::string &t = d.shown[0].text;
  std::string::size_type at = t.find("Code ");
  return at == std::string::npos ? -1 : t[at + 5] - '0';
}

// Permissions do not stop root. Where the tests run as root, the case runs
// in a child process that has given up its privileges; the result comes
// back as the exit status.
int without_privileges(const std::string &folder,
                       const std::function<int()> &body) {
  if (geteuid() != 0)
    return body();
  chmod(folder.c_str(), 0777);
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
      _exit(99);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

} // namespace

TEST(CopyFile, CopiesEveryByteWhateverTheSize) {
  // Around the 4096-byte chunk, and one file of many chunks with a tail.
  const std::size_t sizes[] = {0, 1, 4095, 4096, 4097, 8192, 3 << 20 | 17};
  for (std::size_t size : sizes) {
    TempFolder t;
    ScriptedDialogs dialogs;
    std::string bytes = random_bytes(size, static_cast<unsigned>(size));
    write_file(t.path("in.jpg"), bytes);
    EXPECT_EQ(copy_file(t.path("in.jpg").c_str(), t.path("out.jpg").c_str()), 0)
        << size;
    EXPECT_TRUE(dialogs.shown.empty()) << size;
    EXPECT_EQ(read_file(t.path("out.jpg")), bytes) << size;
    EXPECT_EQ(read_file(t.path("in.jpg")), bytes) << size;
    // Nothing else is left in the folder: no temporary file.
    EXPECT_EQ(list_folder(t.root()),
              (std::vector<std::string>{"in.jpg", "out.jpg"}));
  }
}

TEST(CopyFile, ReplacesAnExistingTargetWhole) {
  TempFolder t;
  ScriptedDialogs dialogs;
  write_file(t.path("in.jpg"), "new");
  write_file(t.path("out.jpg"), random_bytes(10000, 1));
  EXPECT_EQ(copy_file(t.path("in.jpg").c_str(), t.path("out.jpg").c_str()), 0);
  EXPECT_EQ(read_file(t.path("out.jpg")), "new");
  EXPECT_TRUE(dialogs.shown.empty());
}

// Each failure shows one warning and leaves the folder as it was: an old
// target keeps its bytes and no temporary file remains.
TEST(CopyFile, FailuresWarnOnceAndChangeNothing) {
  struct Case {
    const char *what;
    std::function<void(TempFolder &)> prepare;
    const char *source;
    const char *target;
    int code;
  } cases[] = {
      {"source missing", [](TempFolder &) {}, "absent.jpg", "out.jpg", 2},
      {"target folder missing", [](TempFolder &) {}, "in.jpg", "nodir/out.jpg",
       3},
      {"target is a folder",
       [](TempFolder &t) { mkdir(t.path("out.jpg").c_str(), 0777); }, "in.jpg",
       "out.jpg", 3},
      // Only a regular file is a source: a folder, or a pipe that would
      // never end the copy, in the file's place since the job looked.
      {"source is a folder",
       [](TempFolder &t) { mkdir(t.path("dir").c_str(), 0777); }, "dir",
       "out.jpg", 2},
      {"source is a pipe",
       [](TempFolder &t) { mkfifo(t.path("fifo").c_str(), 0600); }, "fifo",
       "out.jpg", 2},
      {"source is a link to a device",
       [](TempFolder &t) {
         ASSERT_EQ(symlink("/dev/zero", t.path("zero").c_str()), 0);
       },
       "zero", "out.jpg", 2},
  };
  for (const Case &c : cases) {
    TempFolder t;
    ScriptedDialogs dialogs;
    write_file(t.path("in.jpg"), "fresh bytes");
    c.prepare(t);
    std::vector<std::string> before = list_folder(t.root());
    EXPECT_NE(copy_file(t.path(c.source).c_str(), t.path(c.target).c_str()), 0)
        << c.what;
    EXPECT_EQ(warning_code(dialogs), c.code) << c.what;
    EXPECT_EQ(list_folder(t.root()), before) << c.what;
  }
}

TEST(CopyFile, ReadOnlyTargetOrFolderIsNotWritten) {
  struct Case {
    const char *what;
    bool lock_file;
  } cases[] = {{"read-only target file", true},
               {"read-only output folder", false}};
  for (const Case &c : cases) {
    TempFolder t;
    mkdir(t.path("out").c_str(), 0777);
    write_file(t.path("in.jpg"), "fresh bytes");
    write_file(t.path("out/out.jpg"), "old bytes");
    chmod(t.path("in.jpg").c_str(), 0644);
    chmod(t.path("out/out.jpg").c_str(), c.lock_file ? 0444 : 0666);
    chmod(t.path("out").c_str(), c.lock_file ? 0777 : 0555);
    int code = without_privileges(t.root(), [&] {
      ScriptedDialogs dialogs;
      copy_file(t.path("in.jpg").c_str(), t.path("out/out.jpg").c_str());
      return warning_code(dialogs);
    });
    EXPECT_EQ(code, 3) << c.what;
    EXPECT_EQ(read_file(t.path("out/out.jpg")), "old bytes") << c.what;
    EXPECT_EQ(list_folder(t.path("out")), std::vector<std::string>{"out.jpg"})
        << c.what;
  }
}

// A file size limit: the write that passes it fails (4), whatever the
// file's size. (A full disk is the folder's failure: see below.)
TEST(CopyFile, FullDiskKeepsTheOldTarget) {
  struct Case {
    std::size_t size;
    rlim_t limit;
    int code;
  } cases[] = {{100000, 10000, 4}, {100, 50, 4}};
  for (const Case &c : cases) {
    for (bool old_target : {false, true}) {
      TempFolder t;
      ScriptedDialogs dialogs;
      write_file(t.path("in.jpg"), random_bytes(c.size, 7));
      if (old_target)
        write_file(t.path("out.jpg"), "old");
      std::vector<std::string> before = list_folder(t.root());

      rlimit saved{};
      getrlimit(RLIMIT_FSIZE, &saved);
      rlimit small = saved;
      small.rlim_cur = c.limit;
      auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
      int result =
          copy_file(t.path("in.jpg").c_str(), t.path("out.jpg").c_str());
      setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, old_handler);

      EXPECT_NE(result, 0);
      EXPECT_EQ(warning_code(dialogs), c.code) << c.size;
      EXPECT_EQ(list_folder(t.root()), before) << c.size;
      if (old_target) {
        EXPECT_EQ(read_file(t.path("out.jpg")), "old") << c.size;
      }
    }
  }
}

// A full disk or quota says nothing here: the caller tells the user once
// and ends the batch. Whatever was there stays, nothing is left. Tried on a
// real small file system, in a child with a mount namespace of its own.
TEST(CopyFile, AFullDiskIsToldApartAndShowsNothing) {
  TempFolder t;
  write_file(t.path("in.jpg"), random_bytes(1 << 20, 5));
  mkdir(t.path("out").c_str(), 0777);
  const SmallFolderRun run =
      in_small_folder(t.path("out"), "out.jpg", "old", [&] {
        ScriptedDialogs dialogs;
        int failures = 0;
        for (const char *name : {"new.jpg", "out.jpg"})
          failures += copy_file(t.path("in.jpg").c_str(),
                                t.path(std::string("out/") + name).c_str(),
                                nullptr, name[0] == 'n') != copy_disk_full;
        return failures == 0 && dialogs.shown.empty() &&
               read_file(t.path("out/out.jpg")) == "old" &&
               list_folder(t.path("out")) ==
                   std::vector<std::string>{"out.jpg"};
      });
  if (run == small_folder_unavailable)
    GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(run, small_folder_passed);
}

// A target that must be new is never replaced: a file already there, or
// one that comes while the copy runs, is left alone without a message.
TEST(CopyFile, ANewTargetNeverReplaces) {
  TempFolder t;
  const std::string bytes(9 << 20, 0x5a); // turns between its chunks
  write_file(t.path("in.jpg"), bytes);
  write_file(t.path("taken.jpg"), "theirs");
  ScriptedDialogs dialogs;
  EXPECT_EQ(copy_file(t.path("in.jpg").c_str(), t.path("taken.jpg").c_str(),
                      nullptr, true),
            copy_taken);
  WhileCopying someone_else = [&] {
    if (access(t.path("raced.jpg").c_str(), F_OK) != 0)
      write_file(t.path("raced.jpg"), "theirs");
    return true;
  };
  EXPECT_EQ(copy_file(t.path("in.jpg").c_str(), t.path("raced.jpg").c_str(),
                      someone_else, true),
            copy_taken);
  EXPECT_EQ(copy_file(t.path("in.jpg").c_str(), t.path("new.jpg").c_str(),
                      someone_else, true),
            copy_done);
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(read_file(t.path("taken.jpg")), "theirs");
  EXPECT_EQ(read_file(t.path("raced.jpg")), "theirs");
  EXPECT_TRUE(read_file(t.path("new.jpg")) == bytes);
  EXPECT_EQ(list_folder(t.root()),
            (std::vector<std::string>{"in.jpg", "new.jpg", "raced.jpg",
                                      "taken.jpg"}));
}

// Rename-only mode into the source's own folder under an unchanged name:
// the source is its own target, however the path is spelt.
TEST(CopyFile, SourceAsItsOwnTargetIsLeftAsItIs) {
  TempFolder t;
  mkdir(t.path("sub").c_str(), 0777);
  const std::string bytes = random_bytes(9000, 3);
  write_file(t.path("a.jpg"), bytes);
  ASSERT_EQ(link(t.path("a.jpg").c_str(), t.path("hard.jpg").c_str()), 0);
  ASSERT_EQ(symlink(t.path("a.jpg").c_str(), t.path("soft.jpg").c_str()), 0);
  const std::string targets[] = {t.path("a.jpg"), t.path("sub/../a.jpg"),
                                 t.root() + "//a.jpg", t.path("hard.jpg"),
                                 t.path("soft.jpg")};
  struct stat original {};
  ASSERT_EQ(stat(t.path("a.jpg").c_str(), &original), 0);
  for (const std::string &target : targets) {
    ScriptedDialogs dialogs;
    EXPECT_EQ(copy_file(t.path("a.jpg").c_str(), target.c_str()), 0) << target;
    EXPECT_TRUE(dialogs.shown.empty()) << target;
    EXPECT_EQ(read_file(t.path("a.jpg")), bytes) << target;
    // Not even replaced by an equal copy: the same file, its links intact.
    struct stat now {};
    EXPECT_EQ(lstat(target.c_str(), &now), 0);
    EXPECT_EQ(S_ISLNK(now.st_mode), target == t.path("soft.jpg")) << target;
    EXPECT_EQ(stat(target.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, original.st_ino) << target;
  }
  EXPECT_EQ(list_folder(t.root()),
            (std::vector<std::string>{"a.jpg", "hard.jpg", "soft.jpg", "sub"}));
}

// A replaced target keeps what its owner gave it: a private file stays
// private.
TEST(CopyFile, ReplacedTargetKeepsItsPermissions) {
  TempFolder t;
  ScriptedDialogs dialogs;
  write_file(t.path("in.jpg"), "new");
  write_file(t.path("out.jpg"), "old");
  ASSERT_EQ(chmod(t.path("out.jpg").c_str(), 0600), 0);
  ASSERT_EQ(chmod(t.path("in.jpg").c_str(), 0644), 0);
  EXPECT_EQ(copy_file(t.path("in.jpg").c_str(), t.path("out.jpg").c_str()), 0);
  struct stat st {};
  ASSERT_EQ(stat(t.path("out.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read_file(t.path("out.jpg")), "new");
}

// A huge sparse file: its holes are not written out, the caller gets its
// turns during the copy, and a turn that says stop ends it with the target
// as it was and nothing left behind.
TEST(CopyFile, LargeSparseFileStaysSparseAndCanBeStopped) {
  TempFolder t;
  ScriptedDialogs dialogs;
  const long long size = 4LL << 30;
  {
    int fd = open(t.path("in.raw").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(pwrite(fd, "middle", 6, size / 2), 6);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
  }
  int turns = 0;
  EXPECT_EQ(copy_file(t.path("in.raw").c_str(), t.path("out.raw").c_str(),
                      [&] {
                        ++turns;
                        return true;
                      }),
            0);
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_GE(turns, 1);
  struct stat st {};
  ASSERT_EQ(stat(t.path("out.raw").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  EXPECT_LT(st.st_blocks * 512LL, 64LL << 20); // not gigabytes of zeros
  std::string bytes(6, '\0');
  int fd = open(t.path("out.raw").c_str(), O_RDONLY);
  ASSERT_EQ(pread(fd, &bytes[0], 6, size / 2), 6);
  close(fd);
  EXPECT_EQ(bytes, "middle");

  // Dense data, stopped at the first turn.
  write_file(t.path("dense.raw"), random_bytes(24 << 20, 5));
  write_file(t.path("out2.raw"), "old");
  EXPECT_NE(copy_file(t.path("dense.raw").c_str(), t.path("out2.raw").c_str(),
                      [] { return false; }),
            0);
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(read_file(t.path("out2.raw")), "old");
  EXPECT_EQ(
      list_folder(t.root()),
      (std::vector<std::string>{"dense.raw", "in.raw", "out.raw", "out2.raw"}));
}

// Killed in the middle of a copy: the unfinished copy has no name yet, so
// nothing of it is left, and the old target stays whole.
TEST(CopyFile, AKillInTheMiddleLeavesNothing) {
  TempFolder t;
  write_file(t.path("in.raw"), random_bytes(32 << 20, 9));
  write_file(t.path("out.raw"), "old");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    copy_file(t.path("in.raw").c_str(), t.path("out.raw").c_str(), [&] {
      if (write(ready[1], "r", 1) != 1)
        _exit(1);
      for (;;)
        pause();
      return true;
    });
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(list_folder(t.root()),
            (std::vector<std::string>{"in.raw", "out.raw"}));
  EXPECT_EQ(read_file(t.path("out.raw")), "old");
}

// A source whose size moves while it is copied (a download still being
// written, a file cut by another program) fails like a short read: one
// warning, the old target whole, no zero-padded copy and nothing left. The
// size changes at the first turn, when a chunk has been copied.
TEST(CopyFile, ASourceThatShrinksOrGrowsMeanwhileFails) {
  const long long size = 20 << 20;
  struct Case {
    const char *what;
    long long new_size;
  } cases[] = {
      {"cut where the copy stands", 8 << 20},
      {"cut before where the copy stands", 3 << 20},
      {"cut after where the copy stands", 12 << 20},
      {"cut to nothing", 0},
      {"grown", 30 << 20},
  };
  for (const Case &c : cases) {
    TempFolder t;
    ScriptedDialogs dialogs;
    write_file(t.path("in.raw"), random_bytes(size, 3));
    write_file(t.path("out.raw"), "old");
    int turns = 0;
    EXPECT_NE(copy_file(t.path("in.raw").c_str(), t.path("out.raw").c_str(),
                        [&] {
                          if (turns++ == 0)
                            EXPECT_EQ(
                                truncate(t.path("in.raw").c_str(), c.new_size),
                                0);
                          return true;
                        }),
              0)
        << c.what;
    EXPECT_GE(turns, 1) << c.what;
    EXPECT_EQ(warning_code(dialogs), 4) << c.what;
    // Not EXPECT_EQ: a failure would print megabytes.
    EXPECT_TRUE(read_file(t.path("out.raw")) == "old") << c.what;
    EXPECT_EQ(list_folder(t.root()),
              (std::vector<std::string>{"in.raw", "out.raw"}))
        << c.what;
  }
}
