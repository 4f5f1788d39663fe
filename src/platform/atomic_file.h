// Files written whole before they take their name: a reader, the next start
// after a crash, or a full disk finds either the old file or the complete new
// one at the path, never a part, and no half-written file anywhere else.
//
//   AtomicFile out;
//   out.create(target, must_be_new)
//                        a new, still nameless file in target's folder (a
//                        hidden named one where the file system cannot make
//                        nameless files; that one is removed on SIGTERM,
//                        SIGINT and SIGHUP too). A symbolic link at target
//                        is followed: the file it leads to is the one
//                        replaced, as a plain write would. false when what
//                        is at target is not a regular file (folder, device,
//                        pipe ...), when an existing target may not be
//                        written, or when the folder takes no new file.
//                        With must_be_new nothing is ever replaced: false
//                        with error() EEXIST when anything is at target (a
//                        link that leads nowhere too), and commit() the
//                        same when another writer took the name meanwhile.
//   out.write(data, n)   appends; false when not all was written.
//   out.handle()         the open file, for writers that need their own
//                        calls (a descriptor on POSIX systems).
//   out.commit()         puts the file on the disk, gives it the replaced
//                        file's permissions (and owner and group where this
//                        process may), and makes it the file at target in
//                        one step. false: target as before, nothing left.
//   out.discard(), ~AtomicFile()   the unfinished file goes, leaving nothing.
//   out.error()          the system's error number of the last failure;
//                        ENOSPC or EDQUOT when the disk or the quota is full.
//
// Where a file needs a name before it takes the target's (the named
// fallback, and the instant between linking a finished file and renaming it
// over the target), that name is hidden_file_prefix, the writer's process
// id, '-', 8 hex digits and hidden_file_suffix. A writer killed at the wrong
// moment leaves one behind, and the next one clears it away:
//
//   remove_stale_files(folder)  removes from folder the hidden files whose
//                        writer process has ended: regular files of this
//                        user, named exactly so. A living process with that
//                        id keeps its file, whoever it is. Returns how many
//                        went.
//   hidden_file_writer(name)    the process id in such a file name, or 0
//                        when name is not one.
//
//   write_file_atomically(path, data, size, in_place_fallback)
//                        the same for contents already in memory. With
//                        in_place_fallback, an existing regular file that
//                        may be written is rewritten in place when its
//                        folder takes no new file: better than keeping
//                        nothing, for small files that are read back whole.
//   rewrite_in_place(path, data, size)  that last resort, per system.
#pragma once

#include "platform/path_separator.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

class AtomicFile {
public:
  AtomicFile() = default;
  ~AtomicFile() { discard(); }
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;

  bool create(const char *target, bool must_be_new = false);
  bool write(const void *data, std::size_t size);
  int handle() const { return fd_; }
  bool commit();
  void discard();
  int error() const { return error_; }

  // tests: make the next create() use a named hidden file, as on file
  // systems without nameless files.
  static void force_named_fallback(bool on);
  // tests: called when a finished file has its hidden name and is about to
  // take the target's, the moment a kill leaves the hidden name behind.
  static void before_rename_hook(void (*hook)());

private:
  bool fail(int err);

  int fd_ = -1;
  int error_ = 0;
  bool replacing_ = false;
  bool must_be_new_ = false;
  unsigned mode_ = 0;  // of the replaced file
  long owner_ = -1;    // of the replaced file
  long group_ = -1;    // of the replaced file
  std::string target_; // the path that gets the file, links followed
  std::string named_;  // the fallback's hidden name, or empty
  int slot_ = -1;      // the fallback's entry in the signal clean-up list
};

constexpr const char hidden_file_prefix[] = ".marbelquist-";
constexpr const char hidden_file_suffix[] = ".part";

inline long hidden_file_writer(const char *name) {
  const std::size_t prefix = sizeof hidden_file_prefix - 1;
  if (!name || std::strncmp(name, hidden_file_prefix, prefix) != 0)
    return 0;
  const char *p = name + prefix;
  // Written by "%ld": no sign, no leading zero, never 0.
  if (*p < '1' || *p > '9')
    return 0;
  long pid = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (pid > 99999999L)
      return 0;
    pid = pid * 10 + (*p - '0');
  }
  if (*p++ != '-')
    return 0;
  for (int i = 0; i < 8; ++i, ++p)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')))
      return 0;
  return std::strcmp(p, hidden_file_suffix) == 0 ? pid : 0;
}

int remove_stale_files(const char *folder);

// Rewrites an existing regular file where it is: not atomic, so only for
// when nothing better can be had. false when path is no such file or the
// write fails.
bool rewrite_in_place(const char *path, const void *data, std::size_t size);

inline bool write_file_atomically(const char *path, const void *data,
                                  std::size_t size,
                                  bool in_place_fallback = false) {
  if (!path || !*path || (!data && size > 0))
    return false;
  // Small files written now and then: the folder is cleared on the way.
  remove_stale_files(folder_of(path).c_str());
  AtomicFile out;
  if (out.create(path))
    return out.write(data, size) && out.commit();
  // Only a folder that refuses new files: a full disk would fail the
  // rewrite half way, and the old contents with it.
  const int err = out.error();
  if (in_place_fallback && (err == EACCES || err == EPERM))
    return rewrite_in_place(path, data, size);
  return false;
}
