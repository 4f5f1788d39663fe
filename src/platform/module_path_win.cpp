#include "platform/module_path.h"

#include <windows.h>

std::size_t module_file_name(char *buf, std::size_t size) {
  if (!buf || size < 2)
    return 0;
  buf[0] = '\0';
  DWORD room = size > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(size);
  // A result that fills the whole room has been cut (and before Vista is
  // not even terminated): refused like a failure.
  DWORD n = GetModuleFileNameA(nullptr, buf, room);
  if (n == 0 || n >= room - 1 || GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    buf[0] = '\0';
    return 0;
  }
  buf[n] = '\0';
  return n;
}
