// Where the running program lives.
//
//   module_file_name(buf, size)  full path of the running executable into buf
//                                (at most size - 1 bytes and a zero); returns
//                                its length, or 0 when it cannot be had or
//                                does not fit.
#pragma once

#include <cstddef>

std::size_t module_file_name(char *buf, std::size_t size);
