#include "files.h"

#include "image.h"

#include <algorithm>
#include <cstring>

namespace pg {

size_t MemorySource::read_at(uint8_t *into, size_t n, uint64_t offset) {
  if (offset >= size_)
    return 0;
  const size_t k = std::min<uint64_t>(n, size_ - offset);
  std::memcpy(into, data_ + offset, k);
  return k;
}

size_t SourceFile::peek(uint8_t *into, size_t n) const {
  return read_source_at(fd_, into, std::min(n, size_), 0);
}

size_t SourceFile::read_at(uint8_t *into, size_t n, uint64_t offset) {
  if (offset >= size_)
    return 0;
  const size_t want = std::min<uint64_t>(n, size_ - offset);
  size_t done = 0;
  while (done < want) {
    const size_t got =
        read_source_at(fd_, into + done, want - done, offset + done);
    if (got == 0)
      throw Failure(kBadSource, "file changed while it was being read");
    done += got;
  }
  return done;
}

const uint8_t *SourceFile::data() {
  if (data_)
    return data_.get();
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size_]);
  read_at(bytes.get(), size_, 0);
  check_unchanged();
  data_ = std::move(bytes);
  return data_.get();
}

} // namespace pg
