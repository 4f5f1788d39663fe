#include "platform/processors.h"

#include <windows.h>

int usable_processors() {
  // Every processor group, not only the one this thread started in.
  DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask,
                             &system_mask) &&
      process_mask != 0) {
    // On a machine with one group the mask says which of them we may use.
    DWORD allowed = 0;
    for (DWORD_PTR m = process_mask; m; m &= m - 1)
      ++allowed;
    if (GetActiveProcessorGroupCount() <= 1 && allowed < n)
      n = allowed;
  }
  return n > 0 ? static_cast<int>(n) : 1;
}

long long available_memory_mb() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status))
    return -1;
  return static_cast<long long>(status.ullAvailPhys / (1024 * 1024));
}
