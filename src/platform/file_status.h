// What is at a path, asked without changing anything there.
//
//   path_exists(path)        something is there: a file, a folder, ...
//   is_readable_file(path)   a regular file that this process can open for
//                            reading. A folder, a device or a pipe is not:
//                            copying one would read nothing, or forever.
//   same_file(a, b)          both paths lead to one existing file (the same
//                            device and inode), however they are spelt.
#pragma once

bool path_exists(const char *path);
bool is_readable_file(const char *path);
bool same_file(const char *a, const char *b);
