// Error hooks shared by the decoders and encoders. libjpeg and libpng
// report fatal errors through callbacks that must not return: they jump
// back to the setjmp of the call that started the codec, with the message
// kept here.
//
//   JpegError / jpeg_fail   error manager for libjpeg (err.mgr first, so
//                           that libjpeg's pointer to it is ours too).
//   PngError / png_fail     error pointer for libpng; png_quiet drops
//                           warnings.
#pragma once

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <png.h>

namespace pg {

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

inline void jpeg_fail(j_common_ptr c) {
  auto *e = reinterpret_cast<JpegError *>(c->err);
  c->err->format_message(c, e->message);
  longjmp(e->jump, 1);
}

struct PngError {
  char message[256];
};

inline void png_fail(png_structp png, png_const_charp msg) {
  auto *e = static_cast<PngError *>(png_get_error_ptr(png));
  std::snprintf(e->message, sizeof e->message, "%s", msg);
  png_longjmp(png, 1);
}

inline void png_quiet(png_structp, png_const_charp) {}

} // namespace pg
