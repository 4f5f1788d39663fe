#!/usr/bin/env python3
"""How much a drop through the program costs beyond the work itself.

  bench/drop_bench.py [--bin build/bin] [--files 2000] [--photos 40]
                      [--runs 3] [--width 1024] [--photo-dir DIR]

(a) Resize mode: 40 real photographs (Debian's plasma-workspace-wallpapers,
    installed here when missing; PNGs are turned into JPEGs) dropped on the
    program under Xvfb, timed from the drop until the last output exists and
    the progress window is gone, divided by the sum of the same pixelGrind
    runs started one by one from a shell loop. Goal: at most 1.03. Needs
    pixelGrind in the build's bin folder; skipped without it.
(b) Rename-only mode: small files dropped at once; the program's time per
    file beyond copying the bytes, against a Python loop that copies the
    same files. Goal: under 2 ms per file.

Figures are printed, not judged."""

import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def parse():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    p.add_argument("--files", type=int, default=2000)
    p.add_argument("--photos", type=int, default=40)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--width", type=int, default=1024)
    p.add_argument("--photo-dir", help="take the photographs (JPEG or PNG) "
                   "from here instead of the wallpaper package")
    return p.parse_args()


args = parse()
os.environ["MQ_BIN_DIR"] = os.path.abspath(args.bin)
sys.path.insert(0, os.path.join(ROOT, "tests", "gui"))
from harness import INFO_TITLE, MAIN_TITLE, Session  # noqa: E402

PROGRESS_PREFIX = "Working on "


def start_program(s, out, width, template="[NAME]_#"):
    s.write_settings(f"100 100\n{out}\n{width}\n0\n0.5\n{template}\n")
    app = s.start()
    main = s.wait_window(MAIN_TITLE)
    s.close_window(s.wait_window(INFO_TITLE))
    s.wait_window_gone(INFO_TITLE)
    return app, main


def progress_shown(s):
    return any(t.startswith(PROGRESS_PREFIX) and s.is_viewable(w)
               for w, t in s.windows())


def timed_drop(s, main, paths, last_output, check_progress):
    """Seconds from the drop until last_output exists (and, when asked,
    the progress window is gone again)."""
    xdnd = os.path.join(args.bin, "xdnd_drop")
    t0 = time.perf_counter()
    r = subprocess.run([xdnd, "--window", main, "--timeout", "20000", "--",
                        *paths], env=s.env, capture_output=True)
    if r.returncode != 0:
        raise SystemExit(f"drop failed: {r.stdout!r} {r.stderr!r}")
    while not os.path.exists(last_output):
        time.sleep(0.002)
    if check_progress:
        while progress_shown(s):
            time.sleep(0.01)
    return time.perf_counter() - t0


def clear(folder):
    for name in os.listdir(folder):
        os.unlink(os.path.join(folder, name))


# -- (b) rename-only -------------------------------------------------------
def bench_rename_only():
    print(f"(b) rename-only mode, {args.files} files of 4 KiB, "
          f"{args.runs} runs, medians")
    with Session(name="bench", tools=()) as s:
        shutil.copy2(os.path.join(args.bin, "fake_pixelgrind"),
                     os.path.join(s.prog_dir, "pixelGrind"))
        src = os.path.join(s.root, "in")
        out = os.path.join(s.root, "out")
        copy_out = os.path.join(s.root, "copy")
        for d in (src, out, copy_out):
            os.makedirs(d)
        block = os.urandom(4096)
        paths = []
        for i in range(args.files):
            p = os.path.join(src, f"photo {i:05d}.jpg")
            with open(p, "wb") as f:
                f.write(block)
            paths.append(p)

        def copy_loop():
            t0 = time.perf_counter()
            for i, p in enumerate(paths):
                with open(p, "rb") as f_in, \
                        open(os.path.join(copy_out, f"c{i}.jpg"), "wb") as f:
                    f.write(f_in.read())
            return time.perf_counter() - t0

        app, main = start_program(s, out, 0)
        program, copying = [], []
        counter = 1
        for _ in range(args.runs):
            clear(out)
            clear(copy_out)
            last = os.path.join(
                out, f"photo {args.files - 1:05d}_{counter + args.files - 1}.jpg")
            program.append(timed_drop(s, main, paths, last, True))
            counter += args.files
            copying.append(copy_loop())
        app.kill()
    p, c = statistics.median(program), statistics.median(copying)
    extra_ms = (p - c) / args.files * 1000
    print(f"    program, whole drop       {p:8.3f} s  "
          f"({p / args.files * 1000:.3f} ms per file)")
    print(f"    Python copy loop          {c:8.3f} s  "
          f"({c / args.files * 1000:.3f} ms per file)")
    print(f"    program beyond copying    {extra_ms:8.3f} ms per file  "
          f"(goal < 2 ms)")


# -- (a) resize mode -------------------------------------------------------
def photographs(folder):
    wallpapers = "/usr/share/wallpapers"
    if args.photo_dir:
        found = sorted(glob.glob(os.path.join(args.photo_dir, "*.*")))
        return converted(found, folder)
    if not glob.glob(os.path.join(wallpapers, "*", "contents", "images", "*")):
        print("    installing plasma-workspace-wallpapers ...")
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(["apt-get", "-qq", "update"], env=env, check=True)
        subprocess.run(["apt-get", "install", "-y", "-qq",
                        "--no-install-recommends",
                        "plasma-workspace-wallpapers"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
    found = sorted(glob.glob(os.path.join(wallpapers, "*", "contents",
                                          "images", "*.*")))
    # The largest of each wallpaper: the size a camera gives.
    by_name = {}
    for f in found:
        key = f.split(os.sep)[-4]
        if key not in by_name or os.path.getsize(f) > os.path.getsize(
                by_name[key]):
            by_name[key] = f
    return converted(sorted(by_name.values()), folder)


def converted(chosen, folder):
    photos = []
    i = 0
    while len(photos) < args.photos and chosen:
        f = chosen[i % len(chosen)]
        target = os.path.join(folder, f"photo{len(photos):02d}.jpg")
        if f.lower().endswith((".jpg", ".jpeg")):
            shutil.copyfile(f, target)
        else:
            subprocess.run(["convert", f, "-quality", "92", target],
                           check=True)
        photos.append(target)
        i += 1
    return photos


def bench_resize():
    tool = os.path.join(args.bin, "pixelGrind")
    if not os.access(tool, os.X_OK):
        print(f"(a) resize mode: skipped, {tool} is not built")
        return
    print(f"(a) resize mode, {args.photos} photographs, width {args.width}, "
          f"{args.runs} runs, medians")
    with Session(name="bench") as s:
        src = os.path.join(s.root, "in")
        out = os.path.join(s.root, "out")
        shell_out = os.path.join(s.root, "shell")
        for d in (src, out, shell_out):
            os.makedirs(d)
        photos = photographs(src)
        loop = ("for f in \"$@\"; do ./pixelGrind {w}x0 0.500000 \"$f\" "
                "\"{o}/${{f##*/}}\"; done").format(w=args.width,
                                                          o=shell_out)

        def shell_loop():
            t0 = time.perf_counter()
            subprocess.run(["sh", "-c", loop, "sh", *photos], check=True,
                           cwd=s.prog_dir)
            return time.perf_counter() - t0

        app, main = start_program(s, out, args.width)
        program, shell = [], []
        counter = 1
        for _ in range(args.runs):
            clear(out)
            clear(shell_out)
            shell.append(shell_loop())
            last = os.path.join(
                out, f"photo{len(photos) - 1:02d}_{counter + len(photos) - 1}.jpg")
            program.append(timed_drop(s, main, photos, last, True))
            counter += len(photos)
        app.kill()
    p, sh = statistics.median(program), statistics.median(shell)
    print(f"    program, whole drop       {p:8.3f} s")
    print(f"    shell loop of pixelGrind  {sh:8.3f} s")
    print(f"    ratio                     {p / sh:8.3f}  (goal <= 1.03)")


if __name__ == "__main__":
    if not os.access(os.path.join(args.bin, "marbelquist"), os.X_OK):
        raise SystemExit(f"no program in {args.bin}: build it first")
    bench_resize()
    bench_rename_only()
