// The faces every label and text of the program is drawn in.
//
//   apply_program_fonts()  points the toolkit's sans and fixed families at
//                          faces whose widths the window layouts were drawn
//                          for. Call once, before the first window is built.
#pragma once

void apply_program_fonts();
