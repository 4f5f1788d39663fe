// What the system's error numbers mean to the program, the same on every
// system.
//
//   is_disk_full(err)   err says the disk or the user's quota is full
//                       (ENOSPC, EDQUOT where the system has it): the
//                       batch ends there rather than failing every file
//                       that follows.
#pragma once

bool is_disk_full(int err);
