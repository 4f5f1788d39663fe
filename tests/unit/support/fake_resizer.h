// The fake resizer (tests/helpers/fake_pixelgrind.c) installed as
// "pixelGrind" in a test folder, and the records of its runs.
//
//   install_fake_resizer(folder)   links the fake in as folder/pixelGrind.
//   FakeResizerEnv env(log, ms, write)  sets its environment for the test:
//                                  where to record, how long to sleep, what
//                                  to write ("", "none", "copy").
//   read_fake_runs(log)            one FakeRun per recorded start.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef MQ_BIN_DIR
#error "MQ_BIN_DIR must name the folder of the built helper programs"
#endif

inline void install_fake_resizer(const std::string &folder) {
  std::string fake = std::string(MQ_BIN_DIR) + "/fake_pixelgrind";
  ASSERT_EQ(access(fake.c_str(), X_OK), 0) << fake;
  ASSERT_EQ(symlink(fake.c_str(), (folder + "/pixelGrind").c_str()), 0);
}

class FakeResizerEnv {
public:
  FakeResizerEnv(const std::string &log, int sleep_ms = 0,
                 const char *write = "") {
    setenv("FAKE_PIXELGRIND_LOG", log.c_str(), 1);
    setenv("FAKE_PIXELGRIND_SLEEP_MS", std::to_string(sleep_ms).c_str(), 1);
    setenv("FAKE_PIXELGRIND_WRITE", write, 1);
  }
  ~FakeResizerEnv() {
    unsetenv("FAKE_PIXELGRIND_LOG");
    unsetenv("FAKE_PIXELGRIND_SLEEP_MS");
    unsetenv("FAKE_PIXELGRIND_WRITE");
  }
  FakeResizerEnv(const FakeResizerEnv &) = delete;
  FakeResizerEnv &operator=(const FakeResizerEnv &) = delete;
};

struct FakeRun {
  long pid = -1;
  std::string cwd, stdin_target, fds;
  std::string new_target; // PIXELGRIND_NEW_TARGET as the tool saw it
  std::vector<std::string> args;
};

inline std::vector<FakeRun> read_fake_runs(const std::string &log) {
  std::ifstream in(log, std::ios::binary);
  std::vector<FakeRun> runs;
  std::string key;
  while (in >> key) {
    if (key == "run") {
      runs.emplace_back();
      in.get();
      continue;
    }
    if (runs.empty())
      break;
    FakeRun &r = runs.back();
    if (key == "arg") {
      std::size_t len = 0;
      in >> len;
      in.get(); // the space before the bytes
      std::string bytes(len, '\0');
      in.read(&bytes[0], static_cast<std::streamsize>(len));
      r.args.push_back(bytes);
      in.get(); // the line's end
      continue;
    }
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ')
      rest.erase(0, 1);
    if (key == "pid")
      r.pid = std::atol(rest.c_str());
    else if (key == "cwd")
      r.cwd = rest;
    else if (key == "stdin")
      r.stdin_target = rest;
    else if (key == "fds")
      r.fds = rest;
    else if (key == "new_target")
      r.new_target = rest;
  }
  return runs;
}
