#include "platform/system_look.h"

// Current Linux desktops all use the light grey.
bool wants_light_background() { return true; }
