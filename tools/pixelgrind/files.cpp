#include "files.h"

#include "image.h"

#include <algorithm>

namespace pg {

size_t SourceFile::peek(uint8_t *into, size_t n) const {
  return read_source_at(fd_, into, std::min(n, size_), 0);
}

size_t SourceFile::read_at(uint8_t *into, size_t n, uint64_t offset) {
  if (offset >= size_)
    return 0;
  n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
  size_t done = 0;
  while (done < n) {
    const size_t got =
        read_source_at(fd_, into + done, n - done, offset + done);
    if (got == 0)
      break;
    done += got;
  }
  return done;
}

const uint8_t *SourceFile::data() {
  if (data_)
    return data_.get();
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size_]);
  size_t done = 0;
  // One byte beyond the size: a file still growing is changing too.
  uint8_t probe = 0;
  for (;;) {
    uint8_t *into = done < size_ ? bytes.get() + done : &probe;
    const size_t want = done < size_ ? size_ - done : 1;
    const size_t n = read_source_at(fd_, into, want, done);
    if (n == 0)
      break;
    done += n;
    if (done > size_)
      break;
  }
  if (done != size_)
    throw Failure(kBadSource, "file changed while it was being read");
  data_ = std::move(bytes);
  return data_.get();
}

} // namespace pg
