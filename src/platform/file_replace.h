// Files written in full under a temporary name and only then given their
// final one, so that a failed write never leaves half a file under that
// name and never destroys a file that was there.
//
//   open_for_reading(path)         "rb" stream, close-on-exec; nullptr on
//                                  failure.
//   accepts_replacement(target)    false when something is at target that a
//                                  plain write would refuse: a folder, a
//                                  device, a file this process may not write.
//   create_temp_beside(target, temp_path)
//                                  a new empty file in target's folder under
//                                  a unique hidden name, as a "wb" stream with
//                                  the permissions of any new file; nullptr
//                                  when the folder takes no new file.
//   sync_to_disk(stream)           flushes the stream and the system's cache
//                                  of the file; false on failure.
//   replace_with(temp_path, target)  temp_path takes target's place at once;
//                                  false on failure (both are then as before).
//   remove_file(path)              best effort.
#pragma once

#include <cstdio>
#include <string>

std::FILE *open_for_reading(const char *path);
bool accepts_replacement(const char *target);
std::FILE *create_temp_beside(const char *target, std::string &temp_path);
bool sync_to_disk(std::FILE *stream);
bool replace_with(const char *temp_path, const char *target);
void remove_file(const char *path);
