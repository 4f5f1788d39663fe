// Reading files that must be regular files, and copying them fast.
//
//   open_regular_file(path)  a read-only descriptor, or -1 unless path leads
//                            to a regular file. Opened without waiting, so a
//                            pipe without a writer cannot hang the call, and
//                            checked on the opened file itself: a path
//                            swapped after an earlier look cannot slip a
//                            device or a pipe in.
//   open_regular_stream(path)  the same as a "rb" stream, or nullptr.
//   close_file(fd)           closes a descriptor from here.
//   FileCopy c{from, to};    the copy of from into to, from its start.
//   copy_some(c, buffer, size, max)
//                            copies at most max more bytes: 1 while more is
//                            left, 0 when done (to then has from's size),
//                            -1 on failure (c.read_failed says which side,
//                            c.error why a write failed: ENOSPC or EDQUOT
//                            for a full disk or quota).
//                            Uses the system's in-kernel copy where there is
//                            one (reflinks on file systems that can), and
//                            skips holes rather than writing zeros; buffer
//                            serves where neither works. A source that
//                            shrinks or grows under the copy is a failed
//                            read.
#pragma once

#include <cstddef>
#include <cstdio>

int open_regular_file(const char *path);
std::FILE *open_regular_stream(const char *path);
void close_file(int fd);

struct FileCopy {
  int from;
  int to;
  long long offset = 0; // bytes of from dealt with so far
  long long size = -1;  // from's size when the copy began
  bool plain = false;   // in-kernel copy refused: read and write instead
  bool read_failed = false;
  int error = 0; // the system's error number of a failed write (ENOSPC ...)
};

int copy_some(FileCopy &c, char *buffer, std::size_t buffer_size,
              std::size_t max);
