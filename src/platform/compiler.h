// What differs between the compilers the program is built with.
//
//   MQ_PRINTF_FORMAT(f, a)  marks a printf-like function: argument f is the
//                           format, the values start at argument a. mingw
//                           checks against its own C library's printf.
#pragma once

#if defined(__MINGW32__)
#define MQ_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__) || defined(__clang__)
#define MQ_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define MQ_PRINTF_FORMAT(f, a)
#endif
