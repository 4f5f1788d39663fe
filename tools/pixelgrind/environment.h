// What the program tells the tool through the environment, read in this
// one place. The command line stays four arguments; these tune a run to
// the batch it is part of.
//
//   PIXELGRIND_THREADS=N    at most N threads (default: the processors the
//                           process may run on)
//   PIXELGRIND_MEMORY_MB=N  the run's memory budget in MiB (default 1024):
//                           a decode that would need more is refused
#pragma once

#include <cstdint>

namespace pg {

struct Environment {
  int threads = 1;
  uint64_t memory_bytes = uint64_t(1024) << 20;
};

// Read once, on the first call. Throws Failure(kBadArguments) for a value
// that is not a whole number in range, so that a mistake in the caller
// shows instead of passing as the default.
const Environment &environment();

// The same rules on given values (nullptr: unset), for tests.
Environment parse_environment(const char *threads, const char *memory_mb,
                              int processors);

} // namespace pg
