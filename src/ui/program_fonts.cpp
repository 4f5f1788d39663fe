#include "ui/program_fonts.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>

// The windows are laid out in fixed pixels for the widths of Arial and
// Courier New. The toolkit's own choice on Linux ("sans", "mono") is usually
// DejaVu, which is wider: labels then run into their neighbours and the
// information text needs scroll bars. Liberation Sans and Liberation Mono
// have the same advance widths as those two faces. Where they are missing,
// fontconfig substitutes its nearest match, which is what the toolkit would
// have used anyway.
//
// The first character of a name is the toolkit's style code for its Xft
// back end: ' ' regular, 'B' bold, 'I' italic, 'P' bold italic.
void apply_program_fonts() {
  struct Face {
    Fl_Font font;
    const char *name;
  };
  static const Face faces[] = {
      {FL_HELVETICA, " Liberation Sans"},
      {FL_HELVETICA_BOLD, "BLiberation Sans"},
      {FL_HELVETICA_ITALIC, "ILiberation Sans"},
      {FL_HELVETICA_BOLD_ITALIC, "PLiberation Sans"},
      {FL_COURIER, " Liberation Mono"},
      {FL_COURIER_BOLD, "BLiberation Mono"},
      {FL_COURIER_ITALIC, "ILiberation Mono"},
      {FL_COURIER_BOLD_ITALIC, "PLiberation Mono"},
  };
  for (const Face &f : faces)
    Fl::set_font(f.font, f.name);
}
