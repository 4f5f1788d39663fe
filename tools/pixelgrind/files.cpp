#include "files.h"

#include "image.h"

#include "platform/atomic_file.h"
#include "platform/system_error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pg {

size_t MemorySource::read_at(uint8_t *into, size_t n, uint64_t offset) {
  // An empty chunk's buffer may be no buffer at all.
  if (offset >= size_ || n == 0)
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
  // One read may bring less than asked, so it goes on from where the last one stopped; 0 before
  // want is reached means the file now ends early.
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
  // Checked before the bytes are kept, so that a failed call caches nothing and the next one reads
  // again.
  check_unchanged();
  data_ = std::move(bytes);
  return data_.get();
}

namespace {

Failure write_failure(const std::string &what, int err, bool must_be_new) {
  const std::string why = what + ": " + std::strerror(err);
  // The program tells a full disk from a failing file by the code: it ends
  // the batch there rather than failing every file that follows.
  if (is_disk_full(err))
    return Failure(kDiskFull, why);
  if (must_be_new && err == EEXIST)
    return Failure(kTargetTaken, "the target exists already");
  if (err == EISDIR || err == EINVAL)
    return Failure(kWriteFailed, "target is not a regular file");
  return Failure(kWriteFailed, why);
}

} // namespace

void replace_file(const std::string &target, const uint8_t *bytes, size_t size,
                  bool must_be_new) {
  // Whatever writers killed at the wrong moment left in this folder.
  const size_t name = file_name_start(target);
  // For "out/a.jpg" name is 4 and the folder is "out/"; a bare "a.jpg" gives 0, hence the current
  // folder.
  remove_stale_files(name == 0 ? "." : target.substr(0, name).c_str());
  AtomicFile out;
  if (!out.create(target.c_str(), must_be_new))
    throw write_failure("cannot create the file", out.error(), must_be_new);
  if (!out.write(bytes, size))
    throw write_failure("cannot write", out.error(), must_be_new);
  if (!out.commit())
    throw write_failure("cannot replace the target", out.error(), must_be_new);
}

} // namespace pg
