// A child for the process tests, started by ChildProcess under wine.
//
//   child_probe args FILE WORD...   writes each argument it received, as
//                                   the C runtime split its command line,
//                                   to FILE: "<length> <bytes>\n" each.
//   child_probe exit CODE TEXT      writes TEXT to standard error, exits CODE.
//   child_probe sleep MS            sleeps, then exits 0.
//   child_probe atomic TARGET       starts replacing TARGET through the
//                                   atomic file and never finishes.
//   child_probe rename TARGET READY replaces TARGET through the atomic file
//                                   but stops for ever just before the
//                                   finished file takes its name, saying so
//                                   by creating the file READY.
//   child_probe env NAME            writes NAME's value to standard error.
#include "platform/atomic_file.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char *ready_file = nullptr;

void stop_before_rename() {
  if (std::FILE *f = std::fopen(ready_file, "wb"))
    std::fclose(f);
  Sleep(INFINITE);
}

} // namespace

int main(int argc, char **argv) {
  if (argc >= 3 && std::strcmp(argv[1], "args") == 0) {
    std::FILE *f = std::fopen(argv[2], "wb");
    if (!f)
      return 2;
    for (int i = 3; i < argc; ++i)
      std::fprintf(f, "%zu %s\n", std::strlen(argv[i]), argv[i]);
    return std::fclose(f) == 0 ? 0 : 2;
  }
  if (argc >= 4 && std::strcmp(argv[1], "exit") == 0) {
    std::fputs(argv[3], stderr);
    std::fflush(stderr);
    return std::atoi(argv[2]);
  }
  if (argc >= 3 && std::strcmp(argv[1], "sleep") == 0) {
    Sleep(static_cast<DWORD>(std::atoi(argv[2])));
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "atomic") == 0) {
    AtomicFile out;
    if (!out.create(argv[2]) || !out.write("unfinished", 10))
      return 2;
    Sleep(INFINITE);
  }
  if (argc >= 4 && std::strcmp(argv[1], "rename") == 0) {
    ready_file = argv[3];
    AtomicFile::before_rename_hook(stop_before_rename);
    AtomicFile out;
    if (!out.create(argv[2]) || !out.write("finished", 8) || !out.commit())
      return 2;
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "env") == 0) {
    const char *value = std::getenv(argv[2]);
    std::fputs(value ? value : "(unset)", stderr);
    return 0;
  }
  return 64;
}
