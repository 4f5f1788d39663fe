// The tool's few contacts with the operating system: reading the source,
// replacing the target safely, splitting paths and loading libvips. Each
// system has its implementation beside this file (files_posix.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pg {

// The whole source file, read into memory through the one descriptor that
// was checked: a regular file, opened without blocking, so that a FIFO or a
// device put in its place can neither stall nor feed the tool forever. The
// bytes are the tool's own, so a source that shrinks or is replaced while
// the tool works cannot pull them away (a mapping would die with SIGBUS),
// and the target may be the same file. A source that changes size while it
// is read is refused.
class SourceFile {
public:
  explicit SourceFile(const std::string &path); // throws Failure(kBadSource)
  SourceFile(const SourceFile &) = delete;
  SourceFile &operator=(const SourceFile &) = delete;
  const uint8_t *data() const { return data_.get(); }
  size_t size() const { return size_; }

private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

// Writes `bytes` to a new file in the target's folder, flushes it to disk
// and renames it over `target`. On any failure the temporary file is gone
// and an existing target is untouched. Throws Failure(kWriteFailed).
void replace_file(const std::string &target, const uint8_t *bytes, size_t size);

// Where the file name begins in `path`: just past the last folder
// separator, or 0.
size_t file_name_start(const std::string &path);

// Loads the libvips shared library; nullptr with `why` set when it cannot.
void *open_libvips(std::string &why);
// A symbol of a library from open_libvips, or nullptr.
void *library_symbol(void *lib, const char *name);

// Sets a variable of the process's environment.
void set_environment(const char *name, const char *value);

} // namespace pg
