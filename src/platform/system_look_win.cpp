#include "platform/system_look.h"

#include <windows.h>

// Windows 2000 and XP (major version 5) drew their dialogs on the darker
// grey; every later version on the lighter one.
bool wants_light_background() {
  DWORD version = GetVersion();
  return LOBYTE(LOWORD(version)) > 5;
}
