// A child for the process tests, started by ChildProcess under wine.
//
//   child_probe args FILE WORD...   writes each argument it received, as
//                                   the C runtime split its command line,
//                                   to FILE: "<length> <bytes>\n" each.
//   child_probe exit CODE TEXT      writes TEXT to standard error, exits CODE.
//   child_probe sleep MS            sleeps, then exits 0.
//   child_probe env NAME FILE       writes the value of NAME ("-" when it
//                                   is not set) to FILE.
//   child_probe atomic TARGET       starts replacing TARGET through the
//                                   atomic file and never finishes.
#include "platform/atomic_file.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
  if (argc >= 4 && std::strcmp(argv[1], "env") == 0) {
    std::FILE *f = std::fopen(argv[3], "wb");
    if (!f)
      return 2;
    const char *value = std::getenv(argv[2]);
    std::fputs(value ? value : "-", f);
    return std::fclose(f) == 0 ? 0 : 2;
  }
  if (argc >= 3 && std::strcmp(argv[1], "atomic") == 0) {
    AtomicFile out;
    if (!out.create(argv[2]) || !out.write("unfinished", 10))
      return 2;
    Sleep(INFINITE);
  }
  return 64;
}
