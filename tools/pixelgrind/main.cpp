// pixelGrind <width>x<height> <sharpen> <source> <target>
//
// Resizes one image. Exit codes and formats: README.md beside this file.
#include "environment.h"
#include "pipeline.h"

#include "platform/text.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PG_LEAK_CHECKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PG_LEAK_CHECKS 1
#endif
#ifdef PG_LEAK_CHECKS
// The sanitizer build checks the tool's own memory; libx265 (HEIC output,
// through libvips) keeps some of its start-up allocations to the end, and
// libdav1d (AVIF input) loses one of its own when a broken file makes it
// give up.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libx265.so\nleak:libdav1d.so\n";
}
// Nor a report of that on standard error, which holds one line.
extern "C" const char *__lsan_default_options() {
  return "print_suppressions=0";
}
#endif

namespace {

// File names may hold anything but a zero byte; the report stays one line.
std::string printable(const char *s) { return escape_controls(s); }

} // namespace

int main(int argc, char **argv) {
#if defined(__GLIBC__)
  // glibc gives each new thread a heap of its own, and memory freed there
  // stays with it: with libvips' workers beside ours, an animated GIF's run
  // held 66-83 MB where one heap holds 57-67 for 2% more time. Our threads
  // take their buffers before they start, so they hardly share the lock.
  // Set before any thread starts.
  mallopt(M_ARENA_MAX, 1);
#endif
  const char *name = "";
  try {
    if (argc == 1 + resizer_arguments)
      name = argv[3];
    pg::Request r = pg::parse_arguments(argc, argv);
    r.new_target = pg::environment().new_target;
    name = r.source.c_str();
    try {
      pg::run(r);
    } catch (const pg::Failure &f) {
      // Failures of writing name the target, all others the source.
      const bool writing = f.code == pg::kWriteFailed ||
                           f.code == pg::kTargetTaken ||
                           f.code == pg::kDiskFull;
      const char *file = writing ? r.target.c_str() : r.source.c_str();
      std::fprintf(stderr, "pixelGrind: %s: %s\n", printable(file).c_str(),
                   f.what());
      return f.code;
    }
  } catch (const pg::Failure &f) {
    if (f.code == pg::kBadArguments)
      std::fprintf(stderr, "pixelGrind: %s\n", f.what());
    else
      std::fprintf(
          stderr, "pixelGrind: %s: %s\n",
          printable(argc == 1 + resizer_arguments ? argv[4] : "").c_str(),
          f.what());
    return f.code;
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "pixelGrind: %s: out of memory\n",
                 printable(name).c_str());
    return pg::kBadSource;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "pixelGrind: %s: %s\n", printable(name).c_str(),
                 e.what());
    return pg::kBadSource;
  }
  return pg::kOk;
}
