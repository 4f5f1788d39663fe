// The faces the program's labels and texts are drawn in, as the system has
// them.
//
//   program_faces()  the proportional and the monospace face. On Windows
//                    the first the system has of its own UI faces (Segoe UI,
//                    then Tahoma, then Arial) and of the monospace faces it
//                    ships (Consolas, then Courier New). Elsewhere Liberation
//                    Sans and Liberation Mono, which fontconfig replaces by
//                    its nearest match where they are missing.
#pragma once

#include <string>

struct ProgramFaces {
  std::string sans;
  std::string mono;
};

ProgramFaces program_faces();
