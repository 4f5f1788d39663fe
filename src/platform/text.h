// Numbers and text held to what the program can store and show, the same
// on every system.
//
//   clamp_to_int(v)          v truncated toward zero and held to the range
//                            of int: a field may hold 1e30; NaN gives 0.
//   utf8_cut(text, n, limit) how many of text's first n bytes to keep for at
//                            most limit bytes without splitting a UTF-8
//                            character: limit backed off to the start of the
//                            character it would cut, or n when n <= limit.
//   escape_controls(text)    text with each control character (below 0x20,
//                            and 0x7f) written as \xNN, so that a name or a
//                            report stays on one line and shows what it
//                            holds.
#pragma once

#include <cstddef>
#include <string>

int clamp_to_int(double v);
std::size_t utf8_cut(const char *text, std::size_t n, std::size_t limit);
std::string escape_controls(const std::string &text);
