/*
 * Opens an image source, checks it and reads it at explicit offsets, and supplies zeroed
 * page-backed buffers whose used-up front can be handed back to the kernel. A SourceFile notes its
 * size once, at the open, and later checks compare against that. Trouble with the source leaves as
 * Failure(kBadSource), a failed mapping as bad_alloc. libvips is loaded at run time, and its
 * functions are then looked up by name in the returned handle.
 */
#include "files.h"

#include "image.h"

#include "platform/path_separator.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <new>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pg {

namespace {

std::string reason(int err) { return std::strerror(err); }

} // namespace

SourceFile::SourceFile(const std::string &path) : path_(path) {
  // Non-blocking, so that a FIFO given as source cannot stall the open.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0)
    throw Failure(kBadSource, "cannot open: " + reason(errno));
  struct stat st;
  const bool ok = fstat(fd_, &st) == 0;
  // Saved before close, which may overwrite errno.
  const int err = errno;
  // No destructor runs for a constructor that throws, so the descriptor is closed here. A file of
  // exactly kMaxSourceBytes still passes.
  if (!ok || !S_ISREG(st.st_mode) || st.st_size == 0 ||
      static_cast<uint64_t>(st.st_size) > kMaxSourceBytes) {
    ::close(fd_);
    fd_ = -1;
    if (!ok)
      throw Failure(kBadSource, "cannot read: " + reason(err));
    if (!S_ISREG(st.st_mode))
      throw Failure(kBadSource, "not a regular file");
    if (st.st_size == 0)
      throw Failure(kBadSource, "file is empty");
    throw Failure(kBadSource, "file is larger than " +
                                  std::to_string(kMaxSourceBytes >> 30) +
                                  " GB");
  }
  size_ = static_cast<size_t>(st.st_size);
}

SourceFile::~SourceFile() {
  if (fd_ >= 0)
    ::close(fd_);
}

// pread leaves the descriptor's own offset alone, so duplicates, which share that offset, cannot
// disturb each other. The count may fall short of n, and is 0 at the end of the file.
size_t read_source_at(int fd, uint8_t *into, size_t n, uint64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(fd, into, n, static_cast<off_t>(offset));
    if (got >= 0)
      return static_cast<size_t>(got);
    if (errno != EINTR)
      throw Failure(kBadSource, "cannot read: " + reason(errno));
  }
}

void SourceFile::check_unchanged() const {
  struct stat st;
  if (fstat(fd_, &st) != 0 || static_cast<uint64_t>(st.st_size) != size_)
    throw Failure(kBadSource, "file changed while it was being read");
}

namespace {
constexpr size_t kLargePage = size_t(2) << 20;
}

PageBuffer::PageBuffer(size_t size) : size_(size) {
  // Aligned to a large page, so that the kernel can back it with them.
  mapped_ = (size + 2 * kLargePage - 1) / kLargePage * kLargePage;
  // mmap promises alignment to a small page, so mapped_ holds one spare large page: a size of 3 MB
  // maps 6 MB, and wherever data_ lands, 4 MB remain after it.
  base_ = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base_ == MAP_FAILED) {
    base_ = nullptr;
    throw std::bad_alloc();
  }
  const uintptr_t at = reinterpret_cast<uintptr_t>(base_);
  data_ = reinterpret_cast<uint8_t *>((at + kLargePage - 1) / kLargePage *
                                      kLargePage);
#ifdef MADV_HUGEPAGE
  madvise(data_, (size + kLargePage - 1) / kLargePage * kLargePage,
          MADV_HUGEPAGE);
#endif
}

// Rounds inward, so that the advice covers just the large pages wholly inside the block and leaves
// its neighbours alone: 4 MB starting 1 MB past a boundary gives one such page.
void prefer_large_pages(void *p, size_t n) {
#ifdef MADV_HUGEPAGE
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t from = (at + kLargePage - 1) / kLargePage * kLargePage;
  const uintptr_t to = (at + n) / kLargePage * kLargePage;
  if (to > from)
    madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

PageBuffer::~PageBuffer() {
  if (base_)
    munmap(base_, mapped_);
}

void PageBuffer::release_below(size_t offset) {
  // Rounded down, so that the page holding offset stays: 5 MB releases the first 4 MB. What is
  // released reads as zeros afterwards, so the caller must be done with it.
  const size_t end = std::min(offset, size_) / kLargePage * kLargePage;
  if (end <= released_)
    return;
  madvise(data_ + released_, end - released_, MADV_DONTNEED);
  released_ = end;
}

int SourceFile::duplicate() const {
  // The caller owns the new descriptor and must close it; the destructor closes fd_ alone.
  const int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0)
    throw Failure(kBadSource, "cannot read: " + reason(errno));
  return fd;
}

void *open_libvips(std::string &why) {
  // RTLD_NOW makes unresolved symbols fail here, where why can report them, and not at a later
  // call.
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
