// Child processes started from an argument vector, never through a shell,
// and waited for in short slices so that the caller keeps its windows alive.
//
//   ChildProcess p;
//   p.start(words, capture, environment)
//                         starts words[0] (a path; the search path is not
//                         used) with words as its arguments, the caller's
//                         environment with the "NAME=value" entries of
//                         environment added (replacing a variable of the
//                         same name), the caller's working directory, standard
//                         input from the null device, standard output shared,
//                         and no other descriptor. Standard error is shared
//                         too; with capture its last lines are also kept for
//                         error_output(). false when it could not be
//                         started (on Windows GetLastError() then says
//                         why); nothing is left running.
//   p.wait_for_end(ms)    waits at most ms for the child's end and returns
//                         true once it has ended and been reaped. Returns at
//                         the moment of the end, not at the end of the slice.
//   p.ask_to_end()        asks the child to end (SIGTERM) and returns; where
//                         a child cannot be asked (Windows), does nothing.
//   p.stop(grace_ms)      asks the child to end (SIGTERM), gives it grace_ms,
//                         then ends it for sure (SIGKILL); reaped on return.
//   p.id()                the child's process id, -1 when none runs.
//   p.exit_code()         after the end: its exit status, or -1 when it was
//                         ended by a signal (or the status is unknown).
//   p.error_output()      after the end: the last few kilobytes it wrote to
//                         standard error, when captured.
//   ~ChildProcess()       a child still running is waited for: none is ever
//                         left behind as a zombie.
//   wait_for_any(children, ms)
//                         waits at most ms until one of children has ended
//                         (those not running are passed over) and reaps
//                         every one that has ended by then; returns at the
//                         moment of the first end.
//   force_process_polling(on)  tests: wait by polling, as on systems that
//                         offer no process descriptors.
#pragma once

#include <string>
#include <vector>

class ChildProcess {
public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  bool start(const std::vector<std::string> &words, bool capture = false,
             const std::vector<std::string> &environment = {});
  bool wait_for_end(int timeout_ms);
  void ask_to_end();
  void stop(int grace_ms);
  long id() const { return id_; }
  int exit_code() const { return exit_code_; }
  const std::string &error_output() const { return errors_; }

  friend void wait_for_any(const std::vector<ChildProcess *> &children,
                           int timeout_ms);

private:
  void drain_errors();
  void reaped(int status);

  long id_ = -1;
  int end_signal_ = -1; // becomes readable when the child ends; -1: poll
  int errors_fd_ = -1;  // read end of the child's standard error, captured
  int exit_code_ = -1;
  std::string errors_;
  // Where the system has handles rather than descriptors (Windows): the
  // process and the read end of its captured standard error.
  [[maybe_unused]] void *process_ = nullptr;
  [[maybe_unused]] void *errors_pipe_ = nullptr;
};

void wait_for_any(const std::vector<ChildProcess *> &children, int timeout_ms);
void force_process_polling(bool on);
