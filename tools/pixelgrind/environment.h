// What the program tells the tool through the environment, read here and
// nowhere else; its command line stays the four arguments. The names are
// the contract's (platform/resizer_contract.h):
//
//   PIXELGRIND_NEW_TARGET=1  the target is to be created new: when its name
//                            is taken by the time the file is written,
//                            nothing is replaced and the run ends with
//                            exit 6 (kTargetTaken).
//   PIXELGRIND_THREADS=N     at most N threads (default: the processors the
//                            process may run on)
//   PIXELGRIND_MEMORY_MB=N   the run's memory budget in MiB (default 1024):
//                            a decode that would need more is refused
#pragma once

#include <cstdint>

namespace pg {

struct Environment {
  bool new_target = false;
  int threads = 1;
  uint64_t memory_bytes = uint64_t(1024) << 20;
};

// Read once, on the first call. Throws Failure(kBadArguments) for a thread
// count or budget that is not a whole number in range, so that a mistake
// in the caller shows instead of passing as the default.
const Environment &environment();

// The rules for the thread count and the budget on given values (nullptr:
// unset), for tests.
Environment parse_environment(const char *threads, const char *memory_mb,
                              int processors);

} // namespace pg
