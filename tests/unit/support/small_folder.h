// A small file system for tests of a full disk, without touching the
// machine's mounts.
//
//   private_small_folder(folder, name, bytes)
//        in a child process about to end: folder becomes a 64 KiB file
//        system of its own holding one file, seen by this process alone and
//        gone with it. false where no private mount namespace may be made.
#pragma once

#include "unit/support/temp_folder.h"

#include <cstdio>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

inline bool private_small_folder(const std::string &folder, const char *name,
                                 const std::string &bytes) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWNS | CLONE_NEWUSER) != 0)
    return false;
  if (uid != 0) {
    // Ourselves as root in a user namespace of our own, to be let mount.
    auto put = [](const char *file, const std::string &text) {
      FILE *f = std::fopen(file, "w");
      bool ok = f && std::fputs(text.c_str(), f) >= 0;
      return f && std::fclose(f) == 0 && ok;
    };
    if (!put("/proc/self/setgroups", "deny") ||
        !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return false;
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("none", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
    return false;
  write_file(folder + "/" + name, bytes);
  return true;
}
