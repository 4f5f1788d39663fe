#include "platform/atomic_file.h"

#include "platform/path_separator.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<bool> named_forced{false};

// Hidden names of the fallback's files, for the signal handler to remove.
// Fixed storage: the handler may neither allocate nor take locks.
constexpr int signal_slots = 32;
struct CleanupSlot {
  std::atomic<bool> used{false};
  char path[PATH_MAX];
};
CleanupSlot cleanup_slots[signal_slots];

extern "C" void remove_and_reraise(int sig) {
  for (CleanupSlot &slot : cleanup_slots)
    if (slot.used.load())
      unlink(slot.path);
  signal(sig, SIG_DFL);
  raise(sig);
}

void install_cleanup_handlers() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true))
    return;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction old {};
    // A handler the program set for itself stays: it decides how to end.
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL)
      continue;
    struct sigaction sa {};
    sa.sa_handler = remove_and_reraise;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

int claim_slot(const std::string &path) {
  if (path.size() >= PATH_MAX)
    return -1;
  for (int i = 0; i < signal_slots; ++i) {
    CleanupSlot &slot = cleanup_slots[i];
    if (slot.used.load())
      continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    bool expected = false;
    if (slot.used.compare_exchange_strong(expected, true))
      return i;
  }
  return -1;
}

void release_slot(int slot) {
  if (slot >= 0)
    cleanup_slots[slot].used.store(false);
}

void (*before_rename)() = nullptr;

// Our own process id in the name: a writer that finds the file after a
// kill can tell that nobody will finish it (see remove_stale_files).
std::string hidden_name(const std::string &folder, unsigned long n) {
  char name[80];
  std::snprintf(name, sizeof name, "/%s%ld-%08lx%s", hidden_file_prefix,
                static_cast<long>(getpid()), n & 0xffffffffu,
                hidden_file_suffix);
  return (folder == "/" ? std::string() : folder) + name;
}

// A zombie has ended and writes nothing more; it keeps its id only until
// its parent (or a slow init) collects it. Where /proc cannot tell, the
// process counts as running.
bool is_zombie(long pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char stat[512];
  ssize_t n = read(fd, stat, sizeof stat - 1);
  close(fd);
  if (n <= 0)
    return false;
  stat[n] = '\0';
  // "pid (name) state ...": the name may hold anything, ')' too, so the
  // state follows the last ')'.
  const char *end = std::strrchr(stat, ')');
  return end && end[1] == ' ' && end[2] == 'Z';
}

// A process of that id exists, whoever it belongs to (EPERM): its file may
// be in use. Only a process id that names nobody, or a zombie, frees the
// file.
bool writer_alive(long pid) {
  if (pid == static_cast<long>(getpid()))
    return true;
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
    return false;
  return !is_zombie(pid);
}

unsigned long name_seed() {
  static std::atomic<unsigned long> counter{0};
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<unsigned long>(getpid()) * 2654435761u ^
         static_cast<unsigned long>(ts.tv_nsec) ^ (counter++ << 20);
}

// Creates a new file under a unique hidden name in folder.
int create_named(const std::string &folder, std::string &path) {
  unsigned long seed = name_seed();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = hidden_name(folder, seed + attempt * 7919u);
    // 0666 and the umask: the permissions any newly written file gets.
    int fd =
        open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      path = candidate;
      return fd;
    }
    if (errno != EEXIST)
      return -1;
  }
  errno = EEXIST;
  return -1;
}

bool write_all(int fd, const void *data, std::size_t size) {
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Gives the file at from the name to, only if nothing is there; removes
// from on success. 0, or the error (EEXIST: the name is taken).
int take_free_name(const std::string &from, const std::string &to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
    return errno;
#endif
  // A second name that never replaces, then the hidden one goes.
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
    return errno;
  // A file system with neither (some FUSE ones): looked at just before, as
  // well as it can be done there.
  struct stat st;
  if (lstat(to.c_str(), &st) == 0)
    return EEXIST;
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

} // namespace

void AtomicFile::force_named_fallback(bool on) { named_forced = on; }

void AtomicFile::before_rename_hook(void (*hook)()) { before_rename = hook; }

bool AtomicFile::fail(int err) {
  error_ = err ? err : EIO;
  return false;
}

bool AtomicFile::create(const char *target, bool must_be_new) {
  discard();
  error_ = 0;
  replacing_ = false;
  must_be_new_ = must_be_new;
  if (!target || !*target)
    return fail(ENOENT);
  target_ = target;

  struct stat st;
  if (must_be_new) {
    // Anything at the name takes it, a link that leads nowhere too: the
    // new file never replaces, never follows.
    if (lstat(target, &st) == 0)
      return fail(EEXIST);
    if (errno != ENOENT)
      return fail(errno);
  } else if (lstat(target, &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      // The file the link leads to gets the contents, as with a plain
      // write; a link that leads nowhere is itself replaced by the file.
      char resolved[PATH_MAX];
      if (realpath(target, resolved))
        target_ = resolved;
      else if (errno != ENOENT)
        return fail(errno);
    }
    if (stat(target_.c_str(), &st) == 0) {
      // Never into a device, a pipe or a folder: renaming over one would
      // take its place in the file system, not write to it.
      if (!S_ISREG(st.st_mode))
        return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
      // Opened, not merely checked with access(): that asks about the real
      // user, while opening goes by the effective one, as a write would.
      // Modes, ACLs, read-only mounts and immutable files all count.
      int probe = open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (probe < 0)
        return fail(errno);
      close(probe);
      replacing_ = true;
      mode_ = st.st_mode & 07777;
      owner_ = static_cast<long>(st.st_uid);
      group_ = static_cast<long>(st.st_gid);
    }
  } else if (errno != ENOENT) {
    return fail(errno);
  }

  const std::string folder = folder_of(target_);
#ifdef O_TMPFILE
  // Nameless until committed: a kill at any moment leaves nothing behind.
  // Giving it a name later goes through /proc, so that must be there.
  if (!named_forced && access("/proc/self/fd", X_OK) == 0) {
    fd_ = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0)
      return true;
    // Only a file system that cannot make such files goes on to a named
    // one; a folder that refuses new files refuses those too.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      return fail(errno);
  }
#endif
  install_cleanup_handlers();
  std::string named;
  fd_ = create_named(folder, named);
  if (fd_ < 0)
    return fail(errno);
  named_ = named;
  slot_ = claim_slot(named_);
  return true;
}

bool AtomicFile::write(const void *data, std::size_t size) {
  if (fd_ < 0)
    return fail(EBADF);
  return write_all(fd_, data, size) || fail(errno);
}

bool AtomicFile::commit() {
  if (fd_ < 0)
    return fail(EBADF);
  auto give_up = [this](int err) {
    discard();
    return fail(err);
  };
  if (replacing_) {
    // Owner first: changing it clears set-id bits, which the mode restores.
    if (fchown(fd_, static_cast<uid_t>(owner_), static_cast<gid_t>(group_)) !=
        0) {
      if (fchown(fd_, static_cast<uid_t>(-1), static_cast<gid_t>(group_)) !=
          0) {
        // Not ours to give away: the file stays the writer's.
      }
    }
    if (fchmod(fd_, static_cast<mode_t>(mode_)) != 0)
      return give_up(errno);
    // An old file is replaced only by one that is on the disk, not just in
    // the cache: the rename may reach the disk before the data does.
    if (fsync(fd_) != 0)
      return give_up(errno);
  }

  // Checked again just before the switch: what is at the target may have
  // changed since create(). A new file meets anything there as a taken
  // name, below.
  struct stat st;
  if (!must_be_new_ && stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return give_up(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);

  std::string named = named_;
  if (named.empty()) {
    char proc_path[64];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd_);
    // A new target takes the name directly, so no moment exists in which a
    // kill leaves a second name behind. linkat never replaces: a name taken
    // since create() fails it.
    if (!replacing_) {
      if (linkat(AT_FDCWD, proc_path, AT_FDCWD, target_.c_str(),
                 AT_SYMLINK_FOLLOW) == 0) {
        close(fd_);
        fd_ = -1;
        return true;
      }
      if (must_be_new_)
        return give_up(errno);
    }
    // A replaced target needs a name to rename from: held for the
    // microseconds between the link and the rename only, and cleared by the
    // signal handlers, or by the next writer after a SIGKILL.
    install_cleanup_handlers();
    unsigned long seed = name_seed();
    bool linked = false;
    for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
      named = hidden_name(folder_of(target_), seed + attempt * 7919u);
      slot_ = claim_slot(named);
      if (linkat(AT_FDCWD, proc_path, AT_FDCWD, named.c_str(),
                 AT_SYMLINK_FOLLOW) == 0) {
        linked = true;
        break;
      }
      const int err = errno;
      release_slot(slot_);
      slot_ = -1;
      if (err != EEXIST)
        return give_up(err);
    }
    if (!linked)
      return give_up(EEXIST);
    named_ = named;
  }
  if (close(fd_) != 0) {
    int err = errno;
    fd_ = -1;
    discard();
    return fail(err);
  }
  fd_ = -1;
  if (before_rename)
    before_rename();
  const int err =
      must_be_new_ ? take_free_name(named, target_)
                   : (rename(named.c_str(), target_.c_str()) == 0 ? 0 : errno);
  if (err != 0) {
    discard();
    return fail(err);
  }
  release_slot(slot_);
  slot_ = -1;
  named_.clear();
  return true;
}

void AtomicFile::discard() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!named_.empty()) {
    unlink(named_.c_str());
    named_.clear();
  }
  release_slot(slot_);
  slot_ = -1;
}

int remove_stale_files(const char *folder) {
  if (!folder || !*folder)
    return 0;
  const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0)
    return 0;
  DIR *entries = fdopendir(dir);
  if (!entries) {
    close(dir);
    return 0;
  }
  int removed = 0;
  while (const dirent *e = readdir(entries)) {
    const long pid = hidden_file_writer(e->d_name);
    if (pid <= 0 || writer_alive(pid))
      continue;
    // Another user's files are theirs to clear; a link or a folder of that
    // name was not made by a writer of ours.
    struct stat st;
    if (fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != geteuid())
      continue;
    if (unlinkat(dir, e->d_name, 0) == 0)
      ++removed;
  }
  closedir(entries);
  return removed;
}

bool rewrite_in_place(const char *path, const void *data, std::size_t size) {
  int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            write_all(fd, data, size) &&
            ftruncate(fd, static_cast<off_t>(size)) == 0 && fsync(fd) == 0;
  return close(fd) == 0 && ok;
}
