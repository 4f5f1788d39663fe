#include "ui/program_fonts.h"

#include "platform/font_face.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>

#include <string>
#include <vector>

// The windows are laid out in fixed pixels for the widths of Arial and
// Courier New. The toolkit's own choice on Linux ("Sans", "Monospace") is
// usually DejaVu, which is wider: labels then run into their neighbours and
// the information text needs scroll bars. Liberation Sans and Liberation
// Mono have the same advance widths as those two faces. Where they are
// missing, fontconfig substitutes its nearest match, which is what the
// toolkit would have used anyway.
void apply_program_fonts() {
  struct Face {
    Fl_Font font;
    const char *family;
    bool bold, italic;
  };
  static const Face faces[] = {
      {FL_HELVETICA, "Liberation Sans", false, false},
      {FL_HELVETICA_BOLD, "Liberation Sans", true, false},
      {FL_HELVETICA_ITALIC, "Liberation Sans", false, true},
      {FL_HELVETICA_BOLD_ITALIC, "Liberation Sans", true, true},
      {FL_COURIER, "Liberation Mono", false, false},
      {FL_COURIER_BOLD, "Liberation Mono", true, false},
      {FL_COURIER_ITALIC, "Liberation Mono", false, true},
      {FL_COURIER_BOLD_ITALIC, "Liberation Mono", true, true},
  };
  // The toolkit keeps the pointer it is given: the names are made once and
  // live as long as the program, whatever number of calls.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> made;
    for (const Face &f : faces)
      made.push_back(toolkit_face_name(f.family, f.bold, f.italic));
    return made;
  }();
  for (std::size_t i = 0; i < names.size(); ++i)
    Fl::set_font(faces[i].font, names[i].c_str());
}
