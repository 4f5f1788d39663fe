#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

bool polling_forced = false;

// glibc 2.34 and later can close every inherited descriptor in the child.
// Everything this program opens is close-on-exec already, but a library
// (the X connection, a sanitizer's log) may not be that careful.
#if defined(__GLIBC__) &&                                                      \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
#define MQ_HAVE_CLOSEFROM 1
#endif

int open_end_signal(pid_t pid) {
#ifdef SYS_pidfd_open
  // The descriptor is close-on-exec by definition. Older kernels, or a
  // sandbox that forbids the call, give -1 and the wait polls instead.
  long fd = syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
#else
  (void)pid;
  return -1;
#endif
}

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

void sleep_ms(double ms) {
  if (ms <= 0)
    return;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ms / 1000);
  ts.tv_nsec = static_cast<long>((ms - ts.tv_sec * 1000.0) * 1e6);
  nanosleep(&ts, nullptr);
}

// true when the child is gone: reaped now, or by someone else (a SIGCHLD
// set to be ignored reaps it automatically and waitpid says ECHILD).
bool reap(pid_t pid, bool block) {
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, block ? 0 : WNOHANG);
    if (r == pid)
      return true;
    if (r == 0)
      return false;
    if (errno != EINTR)
      return true;
  }
}

} // namespace

void force_process_polling(bool on) { polling_forced = on; }

ChildProcess::~ChildProcess() {
  if (id_ > 0)
    reap(static_cast<pid_t>(id_), true);
  if (end_signal_ >= 0)
    close(end_signal_);
}

bool ChildProcess::start(const std::vector<std::string> &words) {
  if (id_ > 0 || words.empty())
    return false;
  std::vector<char *> argv;
  argv.reserve(words.size() + 1);
  for (const std::string &w : words)
    argv.push_back(const_cast<char *>(w.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0)
    return false;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  bool ready = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null",
                                                O_RDONLY, 0) == 0;
#ifdef MQ_HAVE_CLOSEFROM
  ready = ready && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
#endif
  // The tool starts with no blocked signals and default actions, whatever
  // this process has set for itself (an ignored SIGPIPE would be inherited).
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  ready = ready && posix_spawnattr_setsigmask(&attr, &none) == 0 &&
          posix_spawnattr_setsigdefault(&attr, &all) == 0 &&
          posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF) == 0;

  pid_t pid = -1;
  // glibc reports a failed exec here and has then reaped the child itself.
  int err =
      ready ? posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ)
            : -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0 || pid <= 0)
    return false;
  id_ = pid;
  end_signal_ = open_end_signal(pid);
  return true;
}

bool ChildProcess::wait_for_end(int timeout_ms) {
  if (id_ <= 0)
    return true;
  pid_t pid = static_cast<pid_t>(id_);
  if (end_signal_ >= 0 && !polling_forced) {
    pollfd p{end_signal_, POLLIN, 0};
    int n = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (n == 0 || (n < 0 && errno == EINTR))
      return false;
    if (n > 0 && (p.revents & POLLIN)) {
      reap(pid, true);
      id_ = -1;
      return true;
    }
    // The descriptor failed us; the polling below still finds the end.
    close(end_signal_);
    end_signal_ = -1;
  }
  const double deadline = now_ms() + timeout_ms;
  for (;;) {
    if (reap(pid, false)) {
      id_ = -1;
      return true;
    }
    double left = deadline - now_ms();
    if (left <= 0)
      return false;
    sleep_ms(left < 10 ? left : 10);
  }
}
