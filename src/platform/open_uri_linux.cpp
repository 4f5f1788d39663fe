#include "platform/open_uri.h"

#include <FL/filename.H>

void open_web_page(const char *uri) {
  // fl_open_uri finds xdg-open (or a known browser) on the PATH and starts
  // it without a shell; it does not wait for the browser. Its message
  // buffer is not wanted: the button shows nothing on failure.
  fl_open_uri(uri, nullptr, 0);
}
