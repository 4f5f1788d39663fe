#include "ui/program_fonts.h"

#include "platform/program_faces.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>

#include <string>

// The toolkit's sans and fixed families drawn in the platform's choice of
// faces (platform/program_faces.h), each in its four styles.
//
// How a face is named depends on the toolkit's text back end. Where it draws
// with Pango (X11 and Wayland), a name is a Pango description, its style
// words last ("Liberation Sans Bold"). Elsewhere (Windows' GDI, Xft) the
// first character is a style code: ' ' regular, 'B' bold, 'I' italic, 'P'
// bold italic. The toolkit's own name for the serif face, which the program
// leaves alone, shows which of the two applies. The names are kept for the
// program's life: the toolkit holds on to them.
namespace {

// The eight names, made once: the toolkit keeps the pointers it is given.
const std::string *face_names(bool style_coded) {
  static const char codes[] = {' ', 'B', 'I', 'P'};
  static const char *const words[] = {"", " Bold", " Italic", " Bold Italic"};
  static std::string names[8];
  static bool made = false;
  if (!made) {
    const ProgramFaces faces = program_faces();
    for (int style = 0; style < 4; ++style) {
      names[style] =
          style_coded ? codes[style] + faces.sans : faces.sans + words[style];
      names[4 + style] =
          style_coded ? codes[style] + faces.mono : faces.mono + words[style];
    }
    made = true;
  }
  return names;
}

} // namespace

void apply_program_fonts() {
  const char *serif = Fl::get_font(FL_TIMES);
  const std::string *names = face_names(serif && serif[0] == ' ');
  // FL_HELVETICA to FL_HELVETICA_BOLD_ITALIC, then the same of FL_COURIER.
  for (int i = 0; i < 4; ++i) {
    Fl::set_font(static_cast<Fl_Font>(FL_HELVETICA + i), names[i].c_str());
    Fl::set_font(static_cast<Fl_Font>(FL_COURIER + i), names[4 + i].c_str());
  }
}
