#include "platform/font_face.h"

// The toolkit's GDI back end reads the first character of a face name as
// its style: ' ' regular, 'B' bold, 'I' italic, 'P' bold italic.
std::string toolkit_face_name(const char *family, bool bold, bool italic) {
  const char style = bold ? (italic ? 'P' : 'B') : (italic ? 'I' : ' ');
  return std::string(1, style) + family;
}
