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

// A short name: the target's own name may already be near the limit of one
// path component.
std::string hidden_name(const std::string &folder, unsigned long n) {
  char name[64];
  std::snprintf(name, sizeof name, "/.marbelquist-%08lx.part", n & 0xffffffffu);
  return (folder == "/" ? std::string() : folder) + name;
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

} // namespace

void AtomicFile::force_named_fallback(bool on) { named_forced = on; }

bool AtomicFile::fail(int err) {
  error_ = err ? err : EIO;
  return false;
}

bool AtomicFile::create(const char *target) {
  discard();
  error_ = 0;
  replacing_ = false;
  if (!target || !*target)
    return fail(ENOENT);
  target_ = target;

  struct stat st;
  if (lstat(target, &st) == 0) {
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
  // changed since create().
  struct stat st;
  if (stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return give_up(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);

  std::string named = named_;
  if (named.empty()) {
    char proc_path[64];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd_);
    // A new target takes the name directly, so no moment exists in which a
    // kill leaves a second name behind.
    if (!replacing_ && linkat(AT_FDCWD, proc_path, AT_FDCWD, target_.c_str(),
                              AT_SYMLINK_FOLLOW) == 0) {
      close(fd_);
      fd_ = -1;
      return true;
    }
    // A replaced target needs a name to rename from: held for the
    // microseconds between the link and the rename only.
    unsigned long seed = name_seed();
    bool linked = false;
    for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
      named = hidden_name(folder_of(target_), seed + attempt * 7919u);
      if (linkat(AT_FDCWD, proc_path, AT_FDCWD, named.c_str(),
                 AT_SYMLINK_FOLLOW) == 0)
        linked = true;
      else if (errno != EEXIST)
        return give_up(errno);
    }
    if (!linked)
      return give_up(EEXIST);
  }
  if (close(fd_) != 0) {
    int err = errno;
    fd_ = -1;
    unlink(named.c_str());
    release_slot(slot_);
    slot_ = -1;
    named_.clear();
    return fail(err);
  }
  fd_ = -1;
  if (rename(named.c_str(), target_.c_str()) != 0) {
    int err = errno;
    unlink(named.c_str());
    release_slot(slot_);
    slot_ = -1;
    named_.clear();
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
