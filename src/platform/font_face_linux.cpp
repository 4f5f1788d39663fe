#include "platform/font_face.h"

// Both of the toolkit's back ends here, X11 and Wayland, draw text with
// Pango, which takes a font description: the family, then the style words.
// A style code in front of the family (the older Xft naming) would be read
// as part of the family name, and fontconfig would then pick its default
// face instead.
std::string toolkit_face_name(const char *family, bool bold, bool italic) {
  std::string name = family;
  if (bold)
    name += " Bold";
  if (italic)
    name += " Italic";
  return name;
}
