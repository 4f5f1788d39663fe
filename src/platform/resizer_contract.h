// What the program and its resizer, pixelGrind, agree on. Both executables
// include this one header, so neither can drift from the other.
//
//   The command: pixelGrind <W>x<H> <sharpen> <source> <target>, four
//   arguments after the tool's name (resizer_arguments). W and H are whole
//   numbers from 0 to resizer_largest_side (0 follows the proportions);
//   sharpen is written with a point as its decimal separator.
//   The environment the program sets for each run:
//     resizer_threads_variable=N     at most N threads;
//     resizer_memory_variable=N      the run's memory budget in MiB;
//     resizer_new_target_variable=1  (resizer_new_target_setting) the
//                                    target is created new only: a file
//                                    with its name is never replaced.
//   The exit statuses the program acts on: resizer_exit_done,
//   resizer_exit_target_taken (only with the new-target setting: a file
//   had the name or took it meanwhile; it stays) and resizer_exit_disk_full
//   (no space left: the program ends the batch with one message). Every
//   other one that is not 0 is a failure whose reason the tool wrote as the
//   last line of its error output; resizer_exit_bad_arguments among them.
//   resizer_stop_grace_ms: how long a run asked to end may take to tidy up
//   before it is ended for sure; the tool writes its target whole or not at
//   all, so either way the target stays as it was.
#pragma once

constexpr int resizer_arguments = 4;
constexpr int resizer_largest_side = 100000;

constexpr const char *resizer_threads_variable = "PIXELGRIND_THREADS";
constexpr const char *resizer_memory_variable = "PIXELGRIND_MEMORY_MB";
constexpr const char *resizer_new_target_variable = "PIXELGRIND_NEW_TARGET";
constexpr const char *resizer_new_target_setting = "PIXELGRIND_NEW_TARGET=1";

constexpr int resizer_exit_done = 0;
constexpr int resizer_exit_bad_arguments = 2;
constexpr int resizer_exit_target_taken = 6;
constexpr int resizer_exit_disk_full = 7;

constexpr int resizer_stop_grace_ms = 1000;
