#include "platform/processors.h"

#include <cstdio>
#include <cstring>
#include <sched.h>
#include <unistd.h>

int usable_processors() {
  // A fixed-size set covers 1024 processors; beyond that the count the
  // system reports is good enough.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0)
      return n;
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

long long available_memory_mb() {
  std::FILE *f = std::fopen("/proc/meminfo", "re");
  if (!f)
    return -1;
  char line[256];
  long long kb = -1;
  while (std::fgets(line, sizeof line, f)) {
    // MemAvailable counts the page cache that can be given back, which
    // MemFree does not.
    if (std::strncmp(line, "MemAvailable:", 13) == 0) {
      if (std::sscanf(line + 13, "%lld", &kb) != 1)
        kb = -1;
      break;
    }
  }
  std::fclose(f);
  return kb < 0 ? -1 : kb / 1024;
}
