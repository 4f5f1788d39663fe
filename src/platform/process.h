// Child processes started from an argument vector, never through a shell,
// and waited for in short slices so that the caller keeps its windows alive.
//
//   ChildProcess p;
//   p.start(words)        starts words[0] (a path; the search path is not
//                         used) with words as its arguments, the caller's
//                         environment and working directory, standard input
//                         from the null device, standard output and error
//                         shared, and no other descriptor. false when it
//                         could not be started; nothing is left running.
//   p.wait_for_end(ms)    waits at most ms for the child's end and returns
//                         true once it has ended and been reaped. Returns at
//                         the moment of the end, not at the end of the slice.
//   p.id()                the child's process id, -1 when none runs.
//   ~ChildProcess()       a child still running is waited for: none is ever
//                         left behind as a zombie.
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

  bool start(const std::vector<std::string> &words);
  bool wait_for_end(int timeout_ms);
  long id() const { return id_; }

private:
  long id_ = -1;
  int end_signal_ = -1; // becomes readable when the child ends; -1: poll
};

void force_process_polling(bool on);
