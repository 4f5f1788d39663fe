// Replaces a file's contents in one step, so that a reader (or the next
// start after a crash or a full disk) finds either the old file or the
// complete new one, never a part.
//
//   replace_file(path, data, size)  true when path now holds exactly the
//                                   size bytes of data. On false nothing has
//                                   changed: an existing file keeps its
//                                   contents and no temporary file is left.
//                                   An existing file that may not be written
//                                   is not replaced.
#pragma once

#include <cstddef>

bool replace_file(const char *path, const char *data, std::size_t size);
