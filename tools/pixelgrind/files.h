// Reading the source and replacing the target safely.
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

} // namespace pg
