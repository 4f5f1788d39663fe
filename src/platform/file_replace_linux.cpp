#include "platform/file_replace.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::FILE *open_for_reading(const char *path) {
  if (!path)
    return nullptr;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  std::FILE *f = fdopen(fd, "rb");
  if (!f)
    close(fd);
  return f;
}

bool accepts_replacement(const char *target) {
  struct stat st;
  if (stat(target, &st) != 0)
    return errno == ENOENT; // nothing there yet; the folder decides later
  if (!S_ISREG(st.st_mode))
    return false;
  // Opening for writing, without truncating, asks the system itself:
  // modes, ACLs, read-only mounts and immutable files all count.
  int fd = open(target, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  close(fd);
  return true;
}

std::FILE *create_temp_beside(const char *target, std::string &temp_path) {
  std::string folder(target);
  std::string::size_type slash = folder.rfind('/');
  if (slash == std::string::npos)
    folder = ".";
  else
    folder.erase(slash == 0 ? 1 : slash);
  // A short name: the target's own name may already be near the limit of
  // one path component.
  unsigned long seed = static_cast<unsigned long>(getpid()) * 2654435761u ^
                       static_cast<unsigned long>(time(nullptr));
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "/.marbelquist-%08lx.part",
                  (seed + static_cast<unsigned long>(attempt)) & 0xffffffffu);
    std::string path = folder + name;
    // 0666 and the umask: the permissions any newly written file gets.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST)
        continue;
      return nullptr;
    }
    std::FILE *f = fdopen(fd, "wb");
    if (!f) {
      close(fd);
      unlink(path.c_str());
      return nullptr;
    }
    temp_path = path;
    return f;
  }
  return nullptr;
}

bool sync_to_disk(std::FILE *stream) {
  return std::fflush(stream) == 0 && fsync(fileno(stream)) == 0;
}

bool replace_with(const char *temp_path, const char *target) {
  return rename(temp_path, target) == 0;
}

void remove_file(const char *path) { unlink(path); }
