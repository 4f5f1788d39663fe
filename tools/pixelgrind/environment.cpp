/*
 * Reads the run's settings from environment variables: thread count, memory budget and a switch.
 * parse_environment works on plain strings and a processor count; environment() feeds it the
 * process's real values, adds the switch and keeps the result for later calls. A malformed number
 * throws Failure instead of falling back to a default.
 */
#include "environment.h"

#include "files.h"
#include "image.h"
#include "platform/resizer_contract.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace pg {

namespace {

// Decimal digits only, 1..most.
bool parse_count(const char *s, uint64_t most, uint64_t &out) {
  if (!s || !*s)
    return false;
  uint64_t v = 0;
  for (const char *p = s; *p; ++p) {
    if (*p < '0' || *p > '9')
      return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    // Checking after each digit keeps v at or below most, so the next v * 10 + 9 cannot overflow
    // 64 bits with the limits used here.
    if (v > most)
      return false;
  }
  if (v == 0)
    return false;
  out = v;
  return true;
}

bool is_one(const char *name) {
  const char *value = std::getenv(name);
  return value && std::strcmp(value, "1") == 0;
}

constexpr uint64_t kMostThreads = 1024;
// More than any machine the tool runs on has; keeps the byte count far from
// overflowing.
constexpr uint64_t kMostMemoryMb = uint64_t(1) << 30;

} // namespace

Environment parse_environment(const char *threads, const char *memory_mb,
                              int processors) {
  Environment e;
  e.threads = processors > 0 ? processors : 1;
  uint64_t v = 0;
  if (threads) {
    if (!parse_count(threads, kMostThreads, v))
      throw Failure(kBadArguments,
                    std::string("bad ") + resizer_threads_variable + " '" +
                        threads + "': expected a whole number from 1");
    e.threads = static_cast<int>(v);
  }
  if (memory_mb) {
    if (!parse_count(memory_mb, kMostMemoryMb, v))
      throw Failure(kBadArguments,
                    std::string("bad ") + resizer_memory_variable + " '" +
                        memory_mb + "': expected a whole number from 1");
    // Megabytes to bytes: 512 becomes 536870912.
    e.memory_bytes = v << 20;
  }
  return e;
}

const Environment &environment() {
  // Initialised once even when threads arrive together; if parsing throws, nothing is kept and the
  // next call parses again.
  static const Environment e = [] {
    Environment env = parse_environment(std::getenv(resizer_threads_variable),
                                        std::getenv(resizer_memory_variable),
                                        usable_processors());
    env.new_target = is_one(resizer_new_target_variable);
    return env;
  }();
  return e;
}

} // namespace pg
