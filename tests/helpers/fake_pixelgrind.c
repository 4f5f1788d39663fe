/* A stand-in for the resizer tool: records how it was started and writes
 * the target, so that tests can check what the program passes to the tool.
 * Install it as "pixelGrind" in the folder the program runs in.
 *
 * Called as: pixelGrind <W>x<H> <sharpen> <source> <target>
 *
 * Environment:
 *   FAKE_PIXELGRIND_LOG       file to which every run appends one record:
 *                               run
 *                               pid <process id>
 *                               cwd <working directory>
 *                               stdin <what descriptor 0 leads to>
 *                               fds <every open descriptor, e.g. "0 1 2">
 *                               new_target <PIXELGRIND_NEW_TARGET's value>
 *                               argc <n>
 *                               arg <length> <bytes>     (n lines; the bytes
 *                                                         may hold newlines)
 *                               end
 *   FAKE_PIXELGRIND_SLEEP_MS  milliseconds to sleep before writing (0).
 *   FAKE_PIXELGRIND_WRITE     "none": write no target; "copy": copy the
 *                             source's bytes; otherwise one text line
 *                             "fake pixelGrind <W>x<H> <sharpen>\n".
 *   FAKE_PIXELGRIND_EXIT      exit status (0).
 *   FAKE_PIXELGRIND_MESSAGE   written to standard error before the end.
 *   FAKE_PIXELGRIND_RACE      a file that another program puts at the
 *                             target while the tool works, just before the
 *                             tool writes (moved there once, only when the
 *                             target's name is free).
 *   PIXELGRIND_NEW_TARGET=1   as the real tool: the target is created new
 *                             only; a taken name ends the run with one line
 *                             "pixelGrind: <target>: the target exists
 *                             already" and status 6.
 *   A target that cannot be written ends it as the real tool would: one
 *   line "pixelGrind: <target>: cannot write" and status 5.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void list_fds(FILE *log) {
  /* Collect first, print after: the listing's own descriptor is left out. */
  int fds[256];
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (!d) {
    fputs("fds ?\n", log);
    return;
  }
  int own = dirfd(d);
  int log_fd = fileno(log);
  struct dirent *e;
  while ((e = readdir(d)) != NULL && n < 256) {
    if (e->d_name[0] == '.')
      continue;
    int fd = atoi(e->d_name);
    if (fd != own && fd != log_fd)
      fds[n++] = fd;
  }
  closedir(d);
  /* readdir order is not numeric order. */
  for (int i = 1; i < n; ++i)
    for (int j = i; j > 0 && fds[j - 1] > fds[j]; --j) {
      int t = fds[j];
      fds[j] = fds[j - 1];
      fds[j - 1] = t;
    }
  fputs("fds", log);
  for (int i = 0; i < n; ++i)
    fprintf(log, " %d", fds[i]);
  fputc('\n', log);
}

static void record(const char *path, int argc, char **argv) {
  FILE *log = fopen(path, "ae");
  if (!log)
    return;
  char buf[PATH_MAX + 1];
  fprintf(log, "run\npid %ld\n", (long)getpid());
  fprintf(log, "cwd %s\n", getcwd(buf, sizeof buf) ? buf : "?");
  ssize_t n = readlink("/proc/self/fd/0", buf, sizeof buf - 1);
  buf[n > 0 ? n : 0] = '\0';
  fprintf(log, "stdin %s\n", n > 0 ? buf : "closed");
  list_fds(log);
  const char *new_target = getenv("PIXELGRIND_NEW_TARGET");
  fprintf(log, "new_target %s\n", new_target ? new_target : "");
  fprintf(log, "argc %d\n", argc);
  for (int i = 0; i < argc; ++i) {
    fprintf(log, "arg %zu ", strlen(argv[i]));
    fwrite(argv[i], 1, strlen(argv[i]), log);
    fputc('\n', log);
  }
  fputs("end\n", log);
  fclose(log);
}

static int copy_bytes(const char *from, FILE *to) {
  FILE *in = fopen(from, "rb");
  if (!in)
    return 1;
  char buf[65536];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, in)) > 0)
    fwrite(buf, 1, got, to);
  fclose(in);
  return 0;
}

int main(int argc, char **argv) {
  const char *log = getenv("FAKE_PIXELGRIND_LOG");
  if (log && *log)
    record(log, argc, argv);

  const char *sleep_ms = getenv("FAKE_PIXELGRIND_SLEEP_MS");
  long ms = sleep_ms ? atol(sleep_ms) : 0;
  if (ms > 0) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0)
      ;
  }

  const char *message = getenv("FAKE_PIXELGRIND_MESSAGE");
  if (message && *message)
    fputs(message, stderr);

  const char *exit_env = getenv("FAKE_PIXELGRIND_EXIT");
  int status = exit_env ? atoi(exit_env) : 0;
  const char *mode = getenv("FAKE_PIXELGRIND_WRITE");
  if (argc != 5 || (mode && strcmp(mode, "none") == 0))
    return status;

  const char *race = getenv("FAKE_PIXELGRIND_RACE");
  if (race && *race && link(race, argv[4]) == 0)
    unlink(race);

  const char *new_env = getenv("PIXELGRIND_NEW_TARGET");
  if (new_env && strcmp(new_env, "1") == 0) {
    int fd = open(argv[4], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
      fprintf(stderr, "pixelGrind: %s: the target exists already\n", argv[4]);
      return 6;
    }
    if (fd >= 0)
      close(fd);
  }
  FILE *out = fopen(argv[4], "wb");
  if (!out) {
    fprintf(stderr, "pixelGrind: %s: cannot write\n", argv[4]);
    return 5;
  }
  if (mode && strcmp(mode, "copy") == 0)
    copy_bytes(argv[3], out);
  else
    fprintf(out, "fake pixelGrind %s %s\n", argv[1], argv[2]);
  fclose(out);
  return status;
}
