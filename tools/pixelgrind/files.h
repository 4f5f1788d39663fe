// The tool's few contacts with the operating system: reading the source,
// replacing the target safely, splitting paths and loading libvips. Each
// system has its implementation beside this file (files_posix.cpp).
#pragma once

#include "image.h"

// The floor's processor count (usable_processors) and path helpers
// (file_name_start) serve the tool as they serve the program.
#include "platform/path_separator.h"
#include "platform/processors.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pg {

// The source, opened once without blocking and checked on the opened
// descriptor to be a regular file, so that a FIFO or a device put in its
// place can neither stall nor feed the tool forever. Everything read from
// it comes through that descriptor, with plain reads into the tool's own
// buffers: a source that shrinks or is replaced while the tool works cannot
// pull the bytes away (a mapping would die with SIGBUS), and the target may
// be the same file, since the source is done with before anything is
// written. A source that ends before its size, or whose size has changed
// when reading is over (check_unchanged), is refused.
class SourceFile : public ByteSource {
public:
  explicit SourceFile(const std::string &path); // throws Failure(kBadSource)
  ~SourceFile() override;
  SourceFile(const SourceFile &) = delete;
  SourceFile &operator=(const SourceFile &) = delete;
  uint64_t size() const override { return size_; }
  size_t read_at(uint8_t *into, size_t n, uint64_t offset) override;
  // The path it was opened by, for messages.
  const std::string &path() const { return path_; }
  // Up to n of the first bytes, for telling formats apart.
  size_t peek(uint8_t *into, size_t n) const;
  // Throws Failure(kBadSource) when the file's size is no longer the one
  // it had when opened.
  void check_unchanged() const;
  // The whole file, read on the first call, for libvips' loaders that take
  // their data from memory; callers check its size against the budget.
  const uint8_t *data();
  // Another descriptor of the opened file, for a reader that reads (and
  // closes) it itself with read and seek, never a mapping.
  int duplicate() const;

private:
  std::string path_;
  int fd_ = -1;
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

// Up to n bytes of the opened file fd from offset, without moving a shared
// file position; 0 at its end. Throws Failure(kBadSource) when reading
// fails. One implementation per system; SourceFile reads through it.
size_t read_source_at(int fd, uint8_t *into, size_t n, uint64_t offset);

// Writes `bytes` as the new contents of `target` through the program's
// atomic-file service: written nameless where the file system allows (a
// kill leaves nothing), put on the disk, then given the target's name in
// one step, keeping a replaced file's permissions. A link at `target` is
// followed; anything but a regular file there is refused. On any failure
// an existing target is untouched and nothing is left behind. Throws
// Failure(kWriteFailed); Failure(kDiskFull) when the disk or the quota is
// full; with must_be_new, Failure(kTargetTaken) when anything is at target
// or takes its name before the file does, which is then never replaced.
// Hidden files that killed writers left in the folder are cleared first.
void replace_file(const std::string &target, const uint8_t *bytes, size_t size,
                  bool must_be_new = false);

// Loads the libvips shared library; nullptr with `why` set when it cannot.
// Linux only: Windows has its own codecs (system_codecs_wic.cpp).
void *open_libvips(std::string &why);
// A symbol of a library from open_libvips, or nullptr.
void *library_symbol(void *lib, const char *name);

// A large buffer that a decoder fills front to back and the tool reads
// once, in order. Taken in large pages where the system gives them (the
// first touch of each small page costs microseconds, thousands of them for
// a decoded image), and handed back a part at a time as reading goes on,
// so that what stays resident is the part not yet read. Throws
// std::bad_alloc.
class PageBuffer {
public:
  explicit PageBuffer(size_t size);
  ~PageBuffer();
  PageBuffer(const PageBuffer &) = delete;
  PageBuffer &operator=(const PageBuffer &) = delete;
  uint8_t *data() const { return data_; }
  size_t size() const { return size_; }
  // The bytes before `offset` are done with: their memory may go back to
  // the system. Reading them again gives unspecified values.
  void release_below(size_t offset);

private:
  uint8_t *data_ = nullptr;
  size_t size_ = 0;
  void *base_ = nullptr;
  size_t mapped_ = 0;
  size_t released_ = 0;
};

// Asks the system to back the untouched memory at p (n bytes) with large
// pages where it can, as PageBuffer does; call it before the first write.
void prefer_large_pages(void *p, size_t n);

// Sets a variable of the process's environment.
void set_environment(const char *name, const char *value);

} // namespace pg
