// A small file system for tests of a full disk, without touching the
// machine's mounts.
//
//   private_small_folder(folder, name, bytes)
//        in a child process about to end: folder becomes a 64 KiB file
//        system of its own holding one file, seen by this process alone and
//        gone with it. false where no private mount namespace may be made.
//   in_small_folder(folder, name, bytes, body)
//        runs body in a child process in which folder is such a file
//        system: small_folder_passed when body returns true,
//        small_folder_failed when not (or the child dies),
//        small_folder_unavailable where no private mount namespace may be
//        made, for the test to be skipped.
#pragma once

#include "unit/support/temp_folder.h"

#include <cstdio>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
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

enum SmallFolderRun {
  small_folder_passed,
  small_folder_failed,
  small_folder_unavailable
};

inline SmallFolderRun in_small_folder(const std::string &folder,
                                      const char *name,
                                      const std::string &bytes,
                                      const std::function<bool()> &body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!private_small_folder(folder, name, bytes))
      _exit(99);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 1)
    return small_folder_failed;
  return WEXITSTATUS(status) == 99 ? small_folder_unavailable
                                   : small_folder_passed;
}
