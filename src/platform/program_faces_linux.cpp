#include "platform/program_faces.h"

// The windows are laid out for the advance widths of Arial and Courier New.
// The usual default faces of a Linux desktop (DejaVu) are wider: labels
// would run into their neighbours and the information text would need
// scroll bars. Liberation Sans and Mono have those widths.
ProgramFaces program_faces() { return {"Liberation Sans", "Liberation Mono"}; }
