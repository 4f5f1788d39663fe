#include "batch/file_copy.h"

#include "platform/file_replace.h"
#include "platform/file_status.h"
#include "ui/dialogs.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>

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

constexpr std::size_t chunk = 4096;

} // namespace

// Every file is closed before a message box opens: the box runs the event
// loop, and a drop arriving there must find nothing held open.
int copy_file(const char *source_path, const char *target_path) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[chunk + 1]);
  if (!buffer) {
    show_message(no_memory);
    return 1;
  }
  std::FILE *source = open_for_reading(source_path);
  if (!source) {
    buffer.reset();
    show_message(no_source);
    return 1;
  }
  // Overwriting a file with itself would empty it first; it already holds
  // what the copy would write.
  if (same_file(source_path, target_path)) {
    std::fclose(source);
    return 0;
  }
  std::string temp_path;
  std::FILE *target = nullptr;
  const bool replacing = path_exists(target_path);
  if (accepts_replacement(target_path))
    target = create_temp_beside(target_path, temp_path);
  if (!target) {
    std::fclose(source);
    buffer.reset();
    show_message(cannot_write);
    return 1;
  }

  for (;;) {
    std::size_t got = std::fread(buffer.get(), 1, chunk, source);
    if (got == 0)
      break;
    if (std::fwrite(buffer.get(), 1, got, target) != got) {
      std::fclose(source);
      std::fclose(target);
      remove_file(temp_path.c_str());
      buffer.reset();
      show_message(short_read);
      return 1;
    }
  }
  buffer.reset();

  // A read error must not pass for the end of the file: the shortened copy
  // would replace a complete one.
  const bool read_failed = std::ferror(source) != 0;
  // An old file is replaced only by one that is on the disk, not just in
  // the cache, so that a crash right after cannot leave an empty file.
  bool finished = replacing ? sync_to_disk(target) : true;
  finished = std::fclose(target) == 0 && finished;
  std::fclose(source);
  if (read_failed) {
    remove_file(temp_path.c_str());
    show_message(short_read);
    return 1;
  }
  if (!finished || !replace_with(temp_path.c_str(), target_path)) {
    remove_file(temp_path.c_str());
    show_message(cannot_finish);
    return 1;
  }
  return 0;
}
