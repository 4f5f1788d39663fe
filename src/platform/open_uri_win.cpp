#include "platform/open_uri.h"

#include <windows.h>

#include <shellapi.h>

void open_web_page(const char *uri) {
  // The shell hands the address to the default browser and returns at once.
  if (uri && *uri)
    ShellExecuteA(nullptr, "open", uri, nullptr, nullptr, SW_SHOWNORMAL);
}
