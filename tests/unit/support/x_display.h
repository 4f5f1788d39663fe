// An X display for tests that show windows: a private Xvfb, started at the
// first call and ended with the test program, so that no test ever opens a
// window on the developer's desktop.
//
//   use_test_display()   DISPLAY now names the private server; false (with
//                        a test failure) when it could not be started.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class TestXServer {
public:
  bool start() {
    if (pid_ > 0)
      return true;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      return false;
    // Only the write end goes to the server, under a number of its own.
    const int server_fd = 9;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], server_fd);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char *argv[] = {"Xvfb",     "-displayfd",  "9",         "-screen",
                          "0",        "1024x768x24", "-nolisten", "tcp",
                          "-noreset", nullptr};
    extern char **environ;
    int err = posix_spawnp(&pid_, "Xvfb", &actions, nullptr,
                           const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (err != 0) {
      close(fds[0]);
      pid_ = -1;
      return false;
    }
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    close(fds[0]);
    if (number.empty())
      return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    // The toolkit would take a Wayland compositor over it.
    unsetenv("WAYLAND_DISPLAY");
    return true;
  }
  ~TestXServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

private:
  pid_t pid_ = -1;
};

inline bool use_test_display() {
  static TestXServer server;
  bool ok = server.start();
  EXPECT_TRUE(ok) << "Xvfb could not be started";
  return ok;
}
