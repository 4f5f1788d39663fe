#!/usr/bin/env python3
"""How much a drop through the program costs beyond the work itself.

  bench/drop_bench.py [--bin build/bin] [--files 2000] [--photos 40]
                      [--runs 3] [--width 1024] [--photo-dir DIR]
                      [--held-out 200] [--side-widths 1920 800]
                      [--sharpen 0.5] [--cores 1,2,4,all] [--targets same,jpg]
                      [--only a|b|c]

(a) Resize mode: 40 real photographs (Debian's plasma-workspace-wallpapers,
    installed here when missing; PNGs are turned into JPEGs) dropped on the
    program under Xvfb, timed from the drop until the last output exists and
    the progress window is gone, divided by the sum of the same pixelGrind
    runs started one by one from a shell loop. Goal: at most 1.03. Needs
    pixelGrind in the build's bin folder; skipped without it.
(b) Rename-only mode: small files dropped at once; the program's time per
    file beyond copying the bytes, against a Python loop that copies the
    same files. Goal: under 2 ms per file.
(c) The whole drop side by side: 200 held-out pictures of 12 MP or more
    (made once from ukui-wallpapers, gnome-backgrounds and sway-backgrounds,
    which pixelgrind_bench.py does not use: crops, mirrored, scaled up where
    needed, as JPEG, progressive JPEG, PNG and WebP; kept in
    ~/.cache/marbelquist-bench/) dropped at 1920 and at 800 px wide, at each
    processor count of --cores (default 1, 2, 4 and all: the first N of
    this process's processors, to which the program, the pool and the
    floor are pinned alike, the program left to its own number of runs),
    against GNU parallel running vipsthumbnail with N processes and against
    the parallel decode floor: GNU parallel running each file's bare
    decoder with N processes (djpeg -scale M/8 as pixelGrind picks M, dwebp
    -scale to the size pixelGrind decodes at; for PNG bench/png_floor.c,
    libpng decoding and throwing the rows away, since every packaged PNG
    decoder takes longer than a whole pixelGrind run) to /dev/null. Each
    is done with --targets: "same" writes every picture in its own format
    (the program's plain template; the floor has no encoder, so PNG and
    WebP encoding weigh on that ratio, and the vipsthumbnail pool is the
    like-for-like figure), "jpg" writes JPEG (a template ending in .jpg).
    So there is a second floor, decode and encode: each decoder as above
    followed by the reference encoder writing the picture already resized
    (cjpeg -quality 90 -sample 1x1, cwebp -q 90, libpng at level 6 through
    bench/png_floor.c: the settings pixelGrind writes with). Runs are
    interleaved (drop, pool, floor, then the next run). Also the
    program's own CPU time beyond its tools' (from /proc: its own time
    against its reaped children's), and the peak resident memory of the
    program and its tools together against N times the highest peak of
    one tool run. Walls are the best of --runs; the load average is
    printed before each run, since the machine may be shared.

Figures are printed, not judged."""

import argparse
import atexit
import glob
import math
import os
import resource
import shlex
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
    p.add_argument("--held-out", type=int, default=200,
                   help="pictures for (c), the drop side by side")
    p.add_argument("--side-widths", type=int, nargs="+", default=[1920, 800])
    p.add_argument("--sharpen", type=float, default=0.5,
                   help="the program's sharpening in (c); vipsthumbnail "
                   "sharpens nothing, 0 compares like with like")
    p.add_argument("--cores", default="1,2,4,all",
                   help="(c): the processor counts to pin each drop and "
                   "pool to, the first ones of this process's")
    p.add_argument("--targets", default="same,jpg",
                   help="(c): comma-separated; same: each picture written "
                   "in its own format, jpg: every one to JPEG")
    p.add_argument("--only", choices=["a", "b", "c"],
                   help="run just this part")
    return p.parse_args()


args = parse()


def bin_with_helpers(bin_dir):
    """The release build has no X helpers (they are test targets): a folder
    of links to its program and tools and to the test build's helpers."""
    helpers = ("xdnd_drop", "x_close_window")
    if all(os.path.exists(os.path.join(bin_dir, h)) for h in helpers):
        return os.path.abspath(bin_dir)
    test_bin = os.path.join(ROOT, "build-test", "bin")
    missing = [h for h in helpers
               if not os.path.exists(os.path.join(test_bin, h))]
    if missing:
        sys.exit(f"{', '.join(missing)} not in {bin_dir} nor {test_bin}: "
                 "build the tests first (scripts/test)")
    joined = tempfile.mkdtemp(prefix="mq-bench-bin-")
    atexit.register(shutil.rmtree, joined, True)
    for name in ("marbelquist", "pixelGrind"):
        if os.path.exists(os.path.join(bin_dir, name)):
            os.symlink(os.path.abspath(os.path.join(bin_dir, name)),
                       os.path.join(joined, name))
    for h in helpers:
        os.symlink(os.path.join(test_bin, h), os.path.join(joined, h))
    return joined


args.bin = bin_with_helpers(args.bin)
os.environ["MQ_BIN_DIR"] = args.bin
sys.path.insert(0, os.path.join(ROOT, "tests", "gui"))
from harness import INFO_TITLE, MAIN_TITLE, Session  # noqa: E402
from floors import png_floor_tool  # noqa: E402

PROGRESS_PREFIX = "Working on "


def start_program(s, out, width, template="[NAME]_#", sharpen=0.5):
    s.write_settings(f"100 100\n{out}\n{width}\n0\n{sharpen}\n{template}\n")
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


# -- (c) the whole drop side by side ------------------------------------
HELD_OUT_PACKAGES = ["ukui-wallpapers", "gnome-backgrounds", "sway-backgrounds"]
HELD_OUT_VERSION = "held-out-v1"
TWELVE_MP = 12.6e6


def apt_install(packages):
    missing = [p for p in packages if subprocess.run(
        ["dpkg-query", "-W", "-f=${Status}", p], capture_output=True,
        text=True).stdout != "install ok installed"]
    if not missing:
        return
    print(f"    installing {' '.join(missing)} ...")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    lock = ["-o", "DPkg::Lock::Timeout=900"]
    subprocess.run(["apt-get", *lock, "-qq", "update"], env=env, check=True)
    subprocess.run(["apt-get", *lock, "install", "-y", "-qq",
                    "--no-install-recommends", *missing], env=env,
                   check=True, stdout=subprocess.DEVNULL)


def vips_header(path, field):
    return int(subprocess.run(["vipsheader", "-f", field, path],
                              capture_output=True, text=True,
                              check=True).stdout)


def held_out_photos(count):
    """count pictures of 12 MP or more, made once from wallpaper packages
    that pixelgrind_bench.py does not use: crops of each source at several
    places, mirrored every other time, scaled up (Lanczos) where the crop
    holds less than 12.6 MP, saved as baseline and progressive JPEG, PNG
    and WebP. Kept in the user's cache folder for the next runs."""
    cache = os.path.join(os.environ.get("XDG_CACHE_HOME") or
                         os.path.expanduser("~/.cache"),
                         "marbelquist-bench", f"{HELD_OUT_VERSION}-{count}")
    done = os.path.join(cache, "complete")
    if os.path.exists(done):
        return sorted(os.path.join(cache, n) for n in os.listdir(cache)
                      if n.startswith("photo") and not n.endswith(".v"))
    apt_install(HELD_OUT_PACKAGES)
    sources = []
    for package in HELD_OUT_PACKAGES:
        listing = subprocess.run(["dpkg", "-L", package], capture_output=True,
                                 text=True, check=True).stdout.split("\n")
        for f in listing:
            if (f.lower().endswith((".jpg", ".jpeg", ".png", ".webp"))
                    and os.path.isfile(f) and not os.path.islink(f)
                    and vips_header(f, "width") * vips_header(f, "height")
                    >= 1.5e6):
                sources.append(f)
    sources = sorted(set(sources))
    print(f"    making {count} pictures of 12 MP or more from "
          f"{len(sources)} sources in {cache} ...")
    os.makedirs(cache, exist_ok=True)
    crops = [(1.0, 0.0, 0.0), (0.8, 0.1, 0.2), (0.7, 0.3, 0.0),
             (0.9, 0.05, 0.1), (0.6, 0.4, 0.4), (0.75, 0.0, 0.25),
             (0.85, 0.15, 0.0)]
    kinds = ["jpg[Q=90]", "jpg[Q=90]", "jpg[Q=92]", "jpg[Q=90,interlace]",
             "jpg[Q=85,interlace]", "png[compression=6]", "webp[Q=90]",
             "jpg[Q=95]", "webp[Q=85]", "png[compression=3]"]
    tmp = [os.path.join(cache, f"step{os.getpid()}-{i}.v") for i in range(2)]
    order = range(count)
    if os.environ.get("MQ_BENCH_MAKE_BACKWARDS"):
        order = reversed(order)  # a second maker, from the other end
    for i in order:
        kind = kinds[i % len(kinds)]
        ext = kind.split("[")[0]
        out = os.path.join(cache, f"photo{i:03d}.{ext}")
        if os.path.exists(out):
            continue
        src = sources[i % len(sources)]
        frac, fx, fy = crops[(i // len(sources)) % len(crops)]
        w, h = vips_header(src, "width"), vips_header(src, "height")
        cw, ch = int(w * frac), int(h * frac)
        left, top = int((w - cw) * fx), int((h - ch) * fy)
        subprocess.run(["vips", "extract_area", src, tmp[0], str(left),
                        str(top), str(cw), str(ch)], check=True)
        if vips_header(tmp[0], "bands") in (2, 4):
            subprocess.run(["vips", "flatten", tmp[0], tmp[1]], check=True)
            os.replace(tmp[1], tmp[0])
        scale = max(1.0, math.sqrt(TWELVE_MP / (cw * ch)))
        if scale > 1.0:
            subprocess.run(["vips", "resize", tmp[0], tmp[1], f"{scale:.4f}",
                            "--kernel", "lanczos3"], check=True)
            os.replace(tmp[1], tmp[0])
        if i % 2:
            subprocess.run(["vips", "flip", tmp[0], tmp[1], "horizontal"],
                           check=True)
            os.replace(tmp[1], tmp[0])
        # Named only when whole: an interrupted run is taken up again.
        part = os.path.join(cache, f"part{os.getpid()}.{ext}")
        subprocess.run(["vips", "copy", tmp[0], part + kind[len(ext):]],
                       check=True)
        os.replace(part, out)
    for t in tmp:
        if os.path.exists(t):
            os.unlink(t)
    open(done, "w").close()
    return held_out_photos(count)


def proc_cpu(pid):
    """(own, reaped children's) CPU seconds of a process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    tick = os.sysconf("SC_CLK_TCK")
    return ((int(fields[11]) + int(fields[12])) / tick,
            (int(fields[13]) + int(fields[14])) / tick)


def status_kb(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return 0


def child_pids(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except FileNotFoundError:
        return []


def outputs_done(out):
    return sum(1 for n in os.listdir(out) if not n.startswith("."))


def measured_drop(s, main, pid, paths, out):
    """Wall seconds, the program's own and its tools' CPU seconds, the peak
    of the program's and its tools' resident memory taken together, and the
    highest peak of one tool run (KiB), for one drop of paths."""
    own0, tools0 = proc_cpu(pid)
    xdnd = os.path.join(args.bin, "xdnd_drop")
    t0 = time.perf_counter()
    r = subprocess.run([xdnd, "--window", main, "--timeout", "20000", "--",
                        *paths], env=s.env, capture_output=True)
    if r.returncode != 0:
        raise SystemExit(f"drop failed: {r.stdout!r} {r.stderr!r}")
    peak_total = one_run = 0
    while True:
        tools = child_pids(pid)
        total = status_kb(pid, "VmRSS")
        for t in tools:
            total += status_kb(t, "VmRSS")
            one_run = max(one_run, status_kb(t, "VmHWM"))
        peak_total = max(peak_total, total)
        if outputs_done(out) >= len(paths) and not tools:
            break
        time.sleep(0.02)
    wall = time.perf_counter() - t0
    while progress_shown(s):
        time.sleep(0.01)
    own1, tools1 = proc_cpu(pid)
    return wall, own1 - own0, tools1 - tools0, peak_total, one_run


def vips_pool(photos, out, width, jobs, target):
    """GNU parallel running vipsthumbnail with jobs processes: wall seconds
    and CPU seconds."""
    lines = []
    for p in photos:
        stem, ext = os.path.splitext(os.path.basename(p))
        if target == "jpg":
            ext = ".jpg"
        q = "[Q=90]" if ext in (".jpg", ".webp") else ""
        target = os.path.join(out, stem + ext + q)
        lines.append(" ".join(shlex.quote(w) for w in (
            "vipsthumbnail", p, "-s", f"{width}x", "-o", target)))
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    subprocess.run(["parallel", "--will-cite", "-j", str(jobs)],
                   input="\n".join(lines) + "\n", text=True, check=True)
    wall = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime -
                                                 before.ru_stime)
    return wall, cpu


def image_size(path):
    return vips_header(path, "width"), vips_header(path, "height")


def floor_command(path, width):
    """The bare decode that a pixelGrind run to width cannot go below."""
    w, h = image_size(path)
    tw = width
    th = max(1, (2 * width * h + w) // (2 * w))
    ext = os.path.splitext(path)[1].lower()
    if ext in (".jpg", ".jpeg"):
        m = 8
        for k in (1, 2, 4, 8):
            if -(-w * k // 8) >= 2 * tw and -(-h * k // 8) >= 2 * th:
                m = k
                break
        return ["djpeg", "-scale", f"{m}/8", "-outfile", "/dev/null", path]
    if ext == ".webp":
        sw, sh = min(w, 2 * tw), min(h, 2 * th)
        return ["dwebp", "-quiet", "-scale", str(sw), str(sh), "-ppm", "-o",
                "/dev/null", path]
    # No packaged PNG decoder is a floor (netpbm's and libvips' take longer
    # than a whole pixelGrind run): libpng itself, rows thrown away.
    return [png_floor_tool(), path]



def encode_command(ppm, ext):
    """The reference encoder writing a target of ext from the resized
    picture ppm, with the settings pixelGrind writes that format with."""
    if ext == ".jpg":
        return ["cjpeg", "-quality", "90", "-sample", "1x1", "-outfile",
                "/dev/null", ppm]
    if ext == ".webp":
        return ["cwebp", "-quiet", "-q", "90", ppm, "-o", "/dev/null"]
    return [png_floor_tool(), "--write", ppm]


def resized_pictures(photos, width, folder):
    """Each photo at the target width as a PPM, made once (not timed): the
    input of the encoders' floor."""
    made = {}
    for p in photos:
        ppm = os.path.join(folder, f"{os.path.basename(p)}-{width}.ppm")
        if not os.path.exists(ppm):
            subprocess.run(["vipsthumbnail", p, "-s", f"{width}x", "-o", ppm],
                           check=True)
        made[p] = ppm
    return made


def floor_pool(photos, width, jobs, target=None, resized=None):
    """GNU parallel running each photo's bare decoder: wall and CPU s. With
    a target (same or jpg), each decode is followed by the reference
    encoder writing the resized picture."""
    lines = []
    for p in photos:
        line = " ".join(shlex.quote(w) for w in floor_command(p, width))
        if target:
            ext = ".jpg" if target == "jpg" else os.path.splitext(p)[1]
            line += " && " + " ".join(
                shlex.quote(w) for w in encode_command(resized[p], ext))
        lines.append(line)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    subprocess.run(["parallel", "--will-cite", "-j", str(jobs)],
                   input="\n".join(lines) + "\n", text=True, check=True,
                   stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime -
                                                        before.ru_stime)


def load():
    return " ".join(f"{x:.1f}" for x in os.getloadavg())


def bench_side_by_side():
    tool = os.path.join(args.bin, "pixelGrind")
    if not os.access(tool, os.X_OK):
        print(f"(c) side by side: skipped, {tool} is not built")
        return
    apt_install(["parallel", "libvips-tools", "libjpeg-turbo-progs", "webp"])
    mine = sorted(os.sched_getaffinity(0))
    counts = []
    for c in args.cores.split(","):
        n = len(mine) if c.strip() == "all" else int(c)
        if 0 < n <= len(mine) and n not in counts:
            counts.append(n)
    photos = held_out_photos(args.held_out)
    mp = statistics.median(vips_header(p, "width") * vips_header(p, "height")
                           for p in photos) / 1e6
    kinds = sorted({os.path.splitext(p)[1] for p in photos})
    print(f"(c) the whole drop side by side: {len(photos)} held-out pictures "
          f"(median {mp:.1f} MP; {', '.join(kinds)}), on "
          f"{', '.join(map(str, counts))} of {len(mine)} processors, "
          f"{args.runs} runs each, interleaved")
    targets = [t.strip() for t in args.targets.split(",") if t.strip()]
    for t in targets:
        if t not in ("same", "jpg"):
            raise SystemExit(f"--targets: {t!r} is neither same nor jpg")
    rows = []
    try:
        for width, target in ((w, t) for w in args.side_widths
                              for t in targets):
            figures = {}
            with Session(name="bench") as s:
                out = os.path.join(s.root, "out")
                vips_out = os.path.join(s.root, "vips")
                os.makedirs(out)
                os.makedirs(vips_out)
                resized_dir = os.path.join(s.root, "resized")
                os.makedirs(resized_dir)
                resized = resized_pictures(photos, width, resized_dir)
                for n in counts:
                    os.sched_setaffinity(0, mine[:n])
                    s.env.pop("MARBELQUIST_TOOL_RUNS", None)
                    template = "[NAME]_#" + (".jpg" if target == "jpg"
                                             else "")
                    app, main = start_program(s, out, width, template,
                                              sharpen=args.sharpen)
                    for k in range(args.runs):
                        clear(out)
                        clear(vips_out)
                        print(f"    {width} px, {target} targets, {n} "
                              f"processors, run {k + 1}: load {load()}",
                              flush=True)
                        figures.setdefault(("pg", n), []).append(
                            measured_drop(s, main, app.pid, photos, out))
                        figures.setdefault(("vips", n), []).append(
                            vips_pool(photos, vips_out, width, n, target))
                        figures.setdefault(("floor", n), []).append(
                            floor_pool(photos, width, n))
                        figures.setdefault(("work", n), []).append(
                            floor_pool(photos, width, n, target, resized))
                    app.kill()
            rows.append((width, target, figures))
    finally:
        os.sched_setaffinity(0, mine)

    print()
    print("    width targets  N  drop wall s (best, median)  tools CPU s  own CPU %  "
          "vips pool wall / CPU s  floor wall / CPU s  ÷ vips  ÷ floor  "
          "decode+encode floor wall / CPU s  ÷ it  peak / (N x one run)")
    for width, target, f in rows:
        for n in counts:
            r = f[("pg", n)]
            v = f[("vips", n)]
            fl = f[("floor", n)]
            walls = [x[0] for x in r]
            best = min(walls)
            vw = min(x[0] for x in v)
            fw = min(x[0] for x in fl)
            wk = f[("work", n)]
            ww = min(x[0] for x in wk)
            own = max(x[1] / x[2] for x in r)
            peak = max(x[3] for x in r)
            one = max(x[4] for x in r)
            print(f"    {width:5d} {target:>7} {n:2d}  {best:7.2f} "
                  f"{statistics.median(walls):7.2f}             "
                  f"{min(x[2] for x in r):9.2f}  {own * 100:8.2f}  "
                  f"{vw:8.2f} / {min(x[1] for x in v):7.2f}    "
                  f"{fw:6.2f} / {min(x[1] for x in fl):7.2f}  "
                  f"{best / vw:6.3f}  {best / fw:7.3f}  "
                  f"{ww:8.2f} / {min(x[1] for x in wk):7.2f}  "
                  f"{best / ww:6.3f}  {peak / (n * one):6.3f}")


if __name__ == "__main__":
    if not os.access(os.path.join(args.bin, "marbelquist"), os.X_OK):
        raise SystemExit(f"no program in {args.bin}: build it first")
    if args.only in (None, "a"):
        bench_resize()
    if args.only in (None, "b"):
        bench_rename_only()
    if args.only in (None, "c"):
        bench_side_by_side()
