// How the toolkit is told which face to draw a font slot in.
//
//   toolkit_face_name(family, bold, italic)
//                     the name Fl::set_font takes for that family in that
//                     style on this system's drawing back end.
#pragma once

#include <string>

std::string toolkit_face_name(const char *family, bool bold, bool italic);
