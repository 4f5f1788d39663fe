#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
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

// Enough for the last lines of any message; a tool that writes megabytes to
// its error output must not make the program hold them.
constexpr std::size_t kept_errors = 4096;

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

// 1 when the child is gone: reaped now (status set), or by someone else (a
// SIGCHLD set to be ignored reaps it automatically and waitpid says ECHILD;
// status then stays -1). 0 while it runs.
int reap(pid_t pid, bool block, int &status) {
  for (;;) {
    int s = 0;
    pid_t r = waitpid(pid, &s, block ? 0 : WNOHANG);
    if (r == pid) {
      status = s;
      return 1;
    }
    if (r == 0)
      return 0;
    if (errno != EINTR) {
      status = -1;
      return 1;
    }
  }
}

// The name of a "NAME=value" entry, with its '='.
std::string variable_of(const std::string &entry) {
  const std::string::size_type eq = entry.find('=');
  return eq == std::string::npos ? entry + '=' : entry.substr(0, eq + 1);
}

// environ with the given entries in place of the variables they name.
std::vector<char *> child_environment(const std::vector<std::string> &added) {
  std::vector<char *> env;
  for (char **e = environ; e && *e; ++e) {
    bool replaced = false;
    for (const std::string &a : added) {
      const std::string name = variable_of(a);
      replaced = replaced || std::strncmp(*e, name.c_str(), name.size()) == 0;
    }
    if (!replaced)
      env.push_back(*e);
  }
  for (const std::string &a : added)
    env.push_back(const_cast<char *>(a.c_str()));
  env.push_back(nullptr);
  return env;
}

} // namespace

void force_process_polling(bool on) { polling_forced = on; }

ChildProcess::~ChildProcess() {
  if (id_ > 0) {
    int status = -1;
    reap(static_cast<pid_t>(id_), true, status);
  }
  if (end_signal_ >= 0)
    close(end_signal_);
  if (errors_fd_ >= 0)
    close(errors_fd_);
}

bool ChildProcess::start(const std::vector<std::string> &words, bool capture,
                         const std::vector<std::string> &environment) {
  if (id_ > 0 || words.empty())
    return false;
  exit_code_ = -1;
  errors_.clear();
  std::vector<char *> argv;
  argv.reserve(words.size() + 1);
  for (const std::string &w : words)
    argv.push_back(const_cast<char *>(w.c_str()));
  argv.push_back(nullptr);
  std::vector<char *> envp = child_environment(environment);

  int errors_pipe[2] = {-1, -1};
  if (capture && pipe2(errors_pipe, O_CLOEXEC) != 0)
    return false;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool ready = posix_spawn_file_actions_init(&actions) == 0;
  if (ready && posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    ready = false;
  }
  if (!ready) {
    if (capture) {
      close(errors_pipe[0]);
      close(errors_pipe[1]);
    }
    return false;
  }
  ready = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY,
                                           0) == 0;
  // dup2 clears close-on-exec on the copy only.
  if (capture)
    ready = ready &&
            posix_spawn_file_actions_adddup2(&actions, errors_pipe[1], 2) == 0;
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
  int err = ready ? posix_spawn(&pid, argv[0], &actions, &attr, argv.data(),
                                envp.data())
                  : -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (capture)
    close(errors_pipe[1]);
  if (err != 0 || pid <= 0) {
    if (capture)
      close(errors_pipe[0]);
    return false;
  }
  id_ = pid;
  end_signal_ = open_end_signal(pid);
  if (capture) {
    errors_fd_ = errors_pipe[0];
    fcntl(errors_fd_, F_SETFL, fcntl(errors_fd_, F_GETFL) | O_NONBLOCK);
  }
  return true;
}

// Takes what the child has written so far: a pipe left full would stop a
// talkative child for ever. Passed on to our own error output as well, where
// a user who started the program from a terminal expects the tool's words.
void ChildProcess::drain_errors() {
  if (errors_fd_ < 0)
    return;
  char buf[4096];
  for (;;) {
    ssize_t n = read(errors_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (n == 0) { // every writer has gone
        close(errors_fd_);
        errors_fd_ = -1;
      }
      return;
    }
    if (write(2, buf, static_cast<std::size_t>(n)) < 0) {
      // Nobody reads our error output: the copy is only a courtesy.
    }
    errors_.append(buf, static_cast<std::size_t>(n));
    if (errors_.size() > kept_errors)
      errors_.erase(0, errors_.size() - kept_errors);
  }
}

void ChildProcess::reaped(int status) {
  id_ = -1;
  exit_code_ = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  drain_errors();
  if (errors_fd_ >= 0) {
    // Left open only by something the tool started and left running.
    close(errors_fd_);
    errors_fd_ = -1;
  }
}

bool ChildProcess::wait_for_end(int timeout_ms) {
  if (id_ <= 0)
    return true;
  pid_t pid = static_cast<pid_t>(id_);
  int status = -1;
  const double deadline = now_ms() + (timeout_ms < 0 ? 0 : timeout_ms);
  if (end_signal_ >= 0 && !polling_forced) {
    for (;;) {
      pollfd p[2] = {{end_signal_, POLLIN, 0}, {errors_fd_, POLLIN, 0}};
      double left = deadline - now_ms();
      int n = poll(p, errors_fd_ >= 0 ? 2 : 1, left > 0 ? int(left) + 1 : 0);
      if (n < 0 && errno == EINTR)
        continue;
      if (n > 0 && p[1].revents)
        drain_errors();
      if (n > 0 && (p[0].revents & POLLIN)) {
        reap(pid, true, status);
        reaped(status);
        return true;
      }
      if (n < 0 || (n > 0 && (p[0].revents & (POLLERR | POLLNVAL)))) {
        // The descriptor failed us; the polling below still finds the end.
        close(end_signal_);
        end_signal_ = -1;
        break;
      }
      if (now_ms() >= deadline)
        return false;
    }
  }
  for (;;) {
    drain_errors();
    if (reap(pid, false, status)) {
      reaped(status);
      return true;
    }
    double left = deadline - now_ms();
    if (left <= 0)
      return false;
    sleep_ms(left < 10 ? left : 10);
  }
}

void ChildProcess::stop(int grace_ms) {
  if (id_ <= 0)
    return;
  kill(static_cast<pid_t>(id_), SIGTERM);
  if (wait_for_end(grace_ms))
    return;
  kill(static_cast<pid_t>(id_), SIGKILL);
  while (!wait_for_end(1000)) {
  }
}
