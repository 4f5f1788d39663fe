#include "files.h"

#include "image.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pg {

namespace {

std::string reason(int err) { return std::strerror(err); }

} // namespace

SourceFile::SourceFile(const std::string &path) {
  // Non-blocking, so that a FIFO given as source cannot stall the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    throw Failure(kBadSource, "cannot open: " + reason(errno));
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throw Failure(kBadSource, "cannot read: " + reason(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Failure(kBadSource, "not a regular file");
  }
  if (st.st_size == 0) {
    ::close(fd);
    throw Failure(kBadSource, "file is empty");
  }
  size_ = static_cast<size_t>(st.st_size);
  void *p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  const int err = errno;
  ::close(fd);
  if (p == MAP_FAILED)
    throw Failure(kBadSource, "cannot read: " + reason(err));
  data_ = static_cast<const uint8_t *>(p);
}

SourceFile::~SourceFile() {
  if (data_)
    munmap(const_cast<uint8_t *>(data_), size_);
}

void replace_file(const std::string &target, const uint8_t *bytes,
                  size_t size) {
  const size_t name = file_name_start(target);
  const std::string folder = name == 0 ? "./" : target.substr(0, name);
  std::string temp = folder + ".pixelGrind-XXXXXX";
  std::vector<char> temp_name(temp.begin(), temp.end());
  temp_name.push_back('\0');
  const int fd = mkostemp(temp_name.data(), O_CLOEXEC);
  if (fd < 0)
    throw Failure(kWriteFailed,
                  "cannot create a file in the target's folder: " +
                      reason(errno));
  temp = temp_name.data();
  auto fail = [&](const std::string &what, int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw Failure(kWriteFailed, what + ": " + reason(err));
  };
  // A replaced file keeps its permissions; a new one gets the usual ones.
  mode_t mode;
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 0777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(fd, mode) != 0)
    fail("cannot set permissions", errno);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      fail("cannot write", errno);
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0)
    fail("cannot flush", errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw Failure(kWriteFailed, "cannot write: " + reason(err));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw Failure(kWriteFailed, "cannot replace the target: " + reason(err));
  }
}

size_t file_name_start(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

void *open_libvips(std::string &why) {
  void *lib = dlopen("libvips.so.42", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char *e = dlerror();
    why = e ? e : "cannot be loaded";
  }
  return lib;
}

void *library_symbol(void *lib, const char *name) { return dlsym(lib, name); }

void set_environment(const char *name, const char *value) {
  setenv(name, value, 1);
}

} // namespace pg
