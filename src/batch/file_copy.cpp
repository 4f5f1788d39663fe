#include "batch/file_copy.h"

#include "batch/messages.h"
#include "platform/atomic_file.h"
#include "platform/file_io.h"
#include "platform/file_status.h"
#include "platform/system_error.h"

#include <cerrno>
#include <memory>
#include <new>

namespace {

const char *const no_memory =
    "Warning: Unable to perform copy operation! Code 1 (No memory)\n";
const char *const no_source =
    "Warning: Unable to perform copy operation! Code 2 (No src file)\n";
const char *const cannot_write =
    "Warning: Unable to perform copy operation! Code 3 (Could not write)\n";
const char *const short_read =
    "Warning: Unable to perform copy operation! Code 4 (Short read)\n";
const char *const cannot_finish =
    "Warning: Unable to perform copy operation! Code 5\n";

// For when the system's own copy is not offered between the two files.
constexpr std::size_t buffer_size = 1 << 16;
// How much is copied between two calls of while_copying: a few
// milliseconds of a disk's work, so that the windows repaint and Abort
// Process is seen during a long copy.
constexpr std::size_t bytes_between_calls = 8 << 20;

} // namespace

// Every file is closed before a message box opens: the box runs the event
// loop, and a drop arriving there must find nothing held open.
CopyResult copy_file(const char *source_path, const char *target_path,
                     const WhileCopying &while_copying, bool must_be_new) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[buffer_size]);
  if (!buffer) {
    show_message(no_memory);
    return copy_failed;
  }
  // Opened once and used for all that follows: a path swapped for a pipe or
  // a device since the job looked at it cannot stall or flood the copy.
  const int source = open_regular_file(source_path);
  if (source < 0) {
    buffer.reset();
    show_message(no_source);
    return copy_failed;
  }
  // Overwriting a file with itself would empty it first; it already holds
  // what the copy would write.
  if (same_file(source_path, target_path)) {
    close_file(source);
    return copy_done;
  }
  AtomicFile target;
  if (!target.create(target_path, must_be_new)) {
    close_file(source);
    buffer.reset();
    if (must_be_new && target.error() == EEXIST)
      return copy_taken;
    if (is_disk_full(target.error()))
      return copy_disk_full;
    show_message(cannot_write);
    return copy_failed;
  }

  FileCopy copy{source, target.handle()};
  int step;
  while ((step = copy_some(copy, buffer.get(), buffer_size,
                           bytes_between_calls)) > 0) {
    // Only between chunks: a copy that is complete is kept.
    if (copy.offset < copy.size && while_copying && !while_copying()) {
      // Stopped by the user: the old target stays, nothing is left.
      close_file(source);
      target.discard();
      return copy_failed;
    }
  }
  close_file(source);
  buffer.reset();
  // A failed read must not pass for the end of the file: the shortened copy
  // would replace a complete one.
  if (step < 0) {
    target.discard();
    if (!copy.read_failed && is_disk_full(copy.error))
      return copy_disk_full;
    show_message(short_read);
    return copy_failed;
  }
  if (!target.commit()) {
    if (must_be_new && target.error() == EEXIST)
      return copy_taken;
    if (is_disk_full(target.error()))
      return copy_disk_full;
    show_message(cannot_finish);
    return copy_failed;
  }
  return copy_done;
}
