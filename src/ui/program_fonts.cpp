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
// How a face is named depends on the toolkit's text back end. Where it draws
// with Pango (X11 and Wayland), a name is a Pango description, its style
// words last ("Liberation Sans Bold"). Elsewhere (Windows' GDI, Xft) the
// first character is a style code: ' ' regular, 'B' bold, 'I' italic, 'P'
// bold italic. The toolkit's own name for the serif face, which the program
// leaves alone, shows which of the two applies.
void apply_program_fonts() {
  struct Face {
    Fl_Font font;
    const char *coded;
    const char *described;
  };
  static const Face faces[] = {
      {FL_HELVETICA, " Liberation Sans", "Liberation Sans"},
      {FL_HELVETICA_BOLD, "BLiberation Sans", "Liberation Sans Bold"},
      {FL_HELVETICA_ITALIC, "ILiberation Sans", "Liberation Sans Italic"},
      {FL_HELVETICA_BOLD_ITALIC, "PLiberation Sans",
       "Liberation Sans Bold Italic"},
      {FL_COURIER, " Liberation Mono", "Liberation Mono"},
      {FL_COURIER_BOLD, "BLiberation Mono", "Liberation Mono Bold"},
      {FL_COURIER_ITALIC, "ILiberation Mono", "Liberation Mono Italic"},
      {FL_COURIER_BOLD_ITALIC, "PLiberation Mono",
       "Liberation Mono Bold Italic"},
  };
  const char *serif = Fl::get_font(FL_TIMES);
  const bool style_coded = serif && serif[0] == ' ';
  for (const Face &f : faces)
    Fl::set_font(f.font, style_coded ? f.coded : f.described);
}
