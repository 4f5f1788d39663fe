#include "platform/replace_file.h"

#include "platform/file_replace.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

bool replace_file(const char *path, const char *data, std::size_t size) {
  if (!path || !*path || (!data && size > 0))
    return false;

  // Writing in place would have followed a symbolic link and kept the
  // file's permissions; the replacement does the same. A file the user made
  // read-only stays as it is, just as opening it for writing would fail.
  std::string target = path;
  struct stat old;
  bool exists = stat(path, &old) == 0;
  if (exists) {
    // Opened, not merely checked with access(): that asks about the real
    // user, while opening goes by the effective one, as the write would.
    // Non-blocking, so that a FIFO of that name cannot hang the exit.
    int probe = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0)
      return false;
    close(probe);
    char resolved[PATH_MAX];
    if (realpath(path, resolved))
      target = resolved;
  }

  std::string temp;
  std::FILE *f = create_temp_beside(target.c_str(), temp);
  if (!f)
    return false;

  bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  if (ok && exists)
    ok = fchmod(fileno(f), old.st_mode & 07777) == 0;
  // Without the flush a crash soon after the rename could leave an empty
  // file on some file systems: the rename may reach the disk before the data.
  if (ok)
    ok = sync_to_disk(f);
  if (std::fclose(f) != 0)
    ok = false;
  if (ok)
    ok = replace_with(temp.c_str(), target.c_str());
  if (!ok)
    remove_file(temp.c_str());
  return ok;
}
