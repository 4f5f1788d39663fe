// For unit tests whose widgets measure text: FLTK then opens the display,
// even for a window that is never shown.
//
//   use_test_display()  starts a private Xvfb (ended at exit) and points
//                       DISPLAY at it, so that the tests neither need nor
//                       touch the developer's display. Call it before
//                       building such a window.
#pragma once

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace test_display_detail {

inline pid_t &server() {
  static pid_t pid = 0;
  return pid;
}

inline void stop_server() {
  if (server() > 0) {
    kill(server(), SIGTERM);
    waitpid(server(), nullptr, 0);
    server() = 0;
  }
}

} // namespace test_display_detail

inline bool use_test_display() {
  using namespace test_display_detail;
  if (server() > 0)
    return true;

  int fds[2];
  if (pipe(fds) != 0)
    return false;
  std::string fd = std::to_string(fds[1]);
  const char *argv[] = {"Xvfb",      "-displayfd", fd.c_str(),
                        "-nolisten", "tcp",        "-screen",
                        "0",         "800x600x24", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr,
                        const_cast<char **>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  server() = pid;
  std::atexit(stop_server);

  // Xvfb writes the display number and a line end once it accepts clients.
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n')
    number.push_back(c);
  close(fds[0]);
  if (number.empty())
    return false;
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return true;
}
