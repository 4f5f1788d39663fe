// What is at a path, asked without changing anything there.
//
//   path_exists(path)        something is there: a file, a folder, ...
//   is_readable_file(path)   a regular file that this process can open for
//                            reading. A folder, a device or a pipe is not:
//                            copying one would read nothing, or forever.
//   same_file(a, b)          both paths lead to one existing file (the same
//                            device and inode), however they are spelt.
//   folder_problem(folder)   0 when folder can take new files; otherwise the
//                            system's error number for why not: it is gone
//                            (ENOENT), no folder (ENOTDIR), may not be
//                            written (EACCES, EROFS), or is full (ENOSPC).
#pragma once

bool path_exists(const char *path);
bool is_readable_file(const char *path);
bool same_file(const char *a, const char *b);
int folder_problem(const char *folder);
