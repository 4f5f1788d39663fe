// The tool's few contacts with the operating system: reading the source,
// replacing the target safely, splitting paths and loading libvips. Each
// system has its implementation beside this file (files_posix.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pg {

// The whole source file, mapped read-only. The mapping keeps the bytes even
// when the target, being the same file, is replaced before they are used.
class SourceFile {
public:
  explicit SourceFile(const std::string &path); // throws Failure(kBadSource)
  ~SourceFile();
  SourceFile(const SourceFile &) = delete;
  SourceFile &operator=(const SourceFile &) = delete;
  const uint8_t *data() const { return data_; }
  size_t size() const { return size_; }

private:
  const uint8_t *data_ = nullptr;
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
