#!/usr/bin/python3
"""pixelGrind against its peers: wall time, peak memory and quality.

    bench/pixelgrind_bench.py [--bin build/bin/pixelGrind] [--full]
                              [--files N] [--runs N] [--widths 200,800,1920]
                              [--classes NAME,...] [--peers] [--before BIN]
                              [--cores N] [--no-install] [--keep DIR]

Installs the peers, the photographs and the colour profiles with apt-get
(Debian 12): time, libvips-tools (vipsthumbnail, vips), imagemagick,
libjpeg-turbo-progs (djpeg), webp (dwebp), python3-numpy, colord-data and
the image packages lomiri-wallpapers-16.04, lomiri-wallpapers-20.04,
mate-backgrounds, plasma-workspace-wallpapers, ukui-wallpapers,
gnome-backgrounds (graphicsmagick too with --peers). The photographs of
python3-skimage's data folder are taken from its package, fetched with
`apt-get download` and unpacked into the work folder (installing it would
bring in SciPy). Runs with Debian's own python3, which is where
python3-numpy installs. Nothing else is downloaded: every other test file
is made from those photographs at run time.

Classes (photographs 2560 px and wider from every package above,
distinct by content, largest first):
  baseline JPEG, progressive JPEG, PNG   as the packages ship them
  WebP (gnome-backgrounds)               4096² lossy WebP as shipped
  small photos (skimage)                 fundus, Hubble, astronaut ...
                                         photographs of 450-1411 px as
                                         shipped (JPEG and PNG); 200 px
  WebP, TIFF, GIF                        made from the baseline JPEGs with
                                         libvips (WebP Q90, TIFF LZW, GIF
                                         with libvips' own quantiser)
  WebP lossless, WebP alpha              the same, lossless; lossy Q90 with
                                         the green channel as alpha
  16-bit PNG                             the same at 16 bits a sample
  animated GIF                           8 frames of a photograph, 1600 px
                                         wide, panning; resized to .gif
                                         with every frame (vipsthumbnail
                                         with [n=-1]); 200 and 800 px
  Adobe RGB JPEG/PNG/WebP/TIFF           the same photographs converted to
                                         Adobe RGB (1998) and tagged with it
  50 MP baseline / progressive JPEG, PNG four photographs side by side,
                                         8680x5760
  16383² WebP, 22000² TIFF               small files with huge headers: the
                                         memory a decoder takes per pixel

Every command resizes to W px wide (W from --widths; the Adobe RGB classes
and the huge ones at 800 only) and writes a JPEG at quality 90:

    pixelGrind     Wx0 0.5 IN OUT.jpg
    vipsthumbnail  IN -s Wx -o OUT.jpg[Q=90]
    djpeg          -scale M/8 -outfile /dev/null IN   (JPEG classes: M as
                   pixelGrind picks it, the decode floor of the fast path)
    dwebp          -scale SW SH -ppm -o /dev/null IN  (WebP classes: the
                   size pixelGrind decodes at)
    png_floor      IN  (PNG classes: bench/png_floor.c, libpng decoding to
                   8-bit rows that are thrown away)
    gm convert, convert  with a size hint and an unsharp mask (--peers)
    --before BIN   another pixelGrind build, in the same interleaved runs

Timing: wall time and CPU time (user + system, all threads) of the tool's
process, as GNU time reports them. When the batch runs several tools at
once every core is busy, and CPU time is what a file costs. --cores N
pins the timed runs to N processors and gives every tool N threads
(PIXELGRIND_THREADS, VIPS_CONCURRENCY): 1 for what a file costs, more
for how fast one file alone goes.

Runs are interleaved (every run goes through all files and all tools
before the next one starts, after one warm-up pass) so that the load of a
shared machine spreads over all tools alike. Per class and width it prints
the median over the files of each file's median wall time, the largest peak
resident memory of the tool's process (GNU time) and their ratios to
vipsthumbnail and to the decode floor, and the run-to-run spread and load
average, which tell how noisy the machine was.

Quality: PSNR, of the sRGB values and of the same in linear light, of
each tool's unsharpened result (pixelGrind sharpen 0,
written as PNG so that no encoder loss enters) against ImageMagick's
Lanczos (Q16) resize of the full-size decode converted to sRGB with lcms
(`convert IN -profile sRGB.icc -filter Lanczos -resize Wx`). Outputs are
read through their own profile too, so a tool that keeps a profile without
converting is not punished for it.
"""

import argparse
import glob
import hashlib
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from floors import png_floor_tool

PACKAGES = ["time", "libvips-tools", "imagemagick", "libjpeg-turbo-progs", "webp",
            "python3-numpy", "colord-data", "lomiri-wallpapers-16.04",
            "lomiri-wallpapers-20.04", "mate-backgrounds",
            "plasma-workspace-wallpapers", "ukui-wallpapers",
            "gnome-backgrounds"]
SKIMAGE = "python3-skimage"
SMALL, ANIMATED = "small photos (skimage)", "animated GIF"
SRGB = "/usr/share/color/icc/colord/sRGB.icc"
ADOBE = "/usr/share/color/icc/colord/AdobeRGB1998.icc"
BIG_WEBP, BIG_TIFF = "16383² WebP", "22000² TIFF"
# Classes measured at 800 px only: what they show does not depend on W.
ONLY_800 = ("Adobe RGB", BIG_WEBP, BIG_TIFF)
# Sources narrower than 1920 px: not enlarged.
NO_1920 = (SMALL, ANIMATED)


def install():
    pkgs = PACKAGES + (["graphicsmagick"] if ARGS.peers else [])
    missing = []
    for p in pkgs:
        r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", p],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if b"install ok installed" not in r.stdout:
            missing.append(p)
    if not missing:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    lock = ["-o", "DPkg::Lock::Timeout=600"]
    subprocess.run(sudo + ["apt-get", *lock, "update", "-qq"], check=True,
                   env=env)
    subprocess.run(sudo + ["apt-get", *lock, "install", "-y", "-qq",
                           "--no-install-recommends", *missing], check=True,
                   env=env)


def identify(path, fmt):
    return subprocess.run(["identify", "-format", fmt, path + "[0]"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          check=True).stdout.decode()


def size_of(path):
    """Width and height from the header (ImageMagick's policy refuses the
    huge files)."""
    out = subprocess.run(["vipsheader", path], stdout=subprocess.PIPE,
                         check=True).stdout.decode()
    m = re.search(r": (\d+)x(\d+) ", out)
    return int(m.group(1)), int(m.group(2))


def make(out, cmd):
    """Runs cmd to make `out` unless a kept work folder already has it."""
    if not os.path.exists(out):
        tmp = out + ".part" + os.path.splitext(out)[1]
        subprocess.run([c.replace("@OUT@", tmp) for c in cmd], check=True,
                       stdout=subprocess.DEVNULL)
        os.rename(tmp, out)
    return out


def photographs():
    """Distinct sRGB photographs of 2560 px and wider, largest first."""
    files = []
    for root in ("/usr/share/wallpapers", "/usr/share/backgrounds"):
        for ext in ("jpg", "jpeg", "JPG", "png", "PNG"):
            files += glob.glob(f"{root}/**/*.{ext}", recursive=True)
    seen, found = set(), []
    # Wallpaper packages link or copy one picture under several names.
    for f in sorted(set(os.path.realpath(f) for f in files)):
        with open(f, "rb") as fh:
            digest = hashlib.sha1(fh.read()).digest()
        if digest in seen:
            continue
        seen.add(digest)
        try:
            w, h, kind, interlace, space = identify(
                f, "%w %h %m %[interlace] %[colorspace]").split()
        except (subprocess.CalledProcessError, ValueError):
            continue
        if int(w) < 2560 or space != "sRGB":
            continue
        found.append((int(w) * int(h), f, kind, interlace))
    found.sort(key=lambda t: (-t[0], t[1]))
    return found


def skimage_photos(work):
    """The photographs in scikit-image's data folder, unpacked from its
    Debian package without installing it."""
    root = os.path.join(work, "skimage")
    data = os.path.join(root, "usr/lib/python3/dist-packages/skimage/data")
    if not os.path.isdir(data):
        os.makedirs(root, exist_ok=True)
        get = ["apt-get", "download", SKIMAGE]
        if subprocess.run(get, cwd=root, stdout=subprocess.DEVNULL).returncode:
            sudo = [] if os.geteuid() == 0 else ["sudo"]
            subprocess.run(sudo + ["apt-get", "update", "-qq"], check=True)
            subprocess.run(get, cwd=root, check=True,
                           stdout=subprocess.DEVNULL)
        deb = glob.glob(os.path.join(root, f"{SKIMAGE}_*.deb"))[0]
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    names = ["retina.jpg", "hubble_deep_field.jpg", "astronaut.png",
             "motorcycle_left.png", "coffee.png", "rocket.jpg", "chelsea.png"]
    return [os.path.join(data, f) for f in names
            if os.path.exists(os.path.join(data, f))]


def corpus(work):
    n = ARGS.files
    base, prog, png = [], [], []
    for _, f, kind, interlace in photographs():
        if kind == "JPEG":
            (prog if interlace == "JPEG" else base).append(f)
        elif kind == "PNG":
            png.append(f)
    classes = {"baseline JPEG": base[:n], "progressive JPEG": prog[:n],
               "PNG": png[:n]}
    shipped = sorted(glob.glob("/usr/share/backgrounds/gnome/*.webp"),
                     key=lambda f: -os.path.getsize(f))
    classes["WebP (gnome-backgrounds)"] = shipped[:n]
    classes[SMALL] = skimage_photos(work)[:max(n, 4)]
    made = {"WebP": [], "TIFF": [], "GIF": []}
    for i, f in enumerate(base[:n]):
        made["WebP"].append(make(os.path.join(work, f"p{i}.webp"),
                                 ["vips", "copy", f, "@OUT@[Q=90]"]))
        made["TIFF"].append(make(os.path.join(work, f"p{i}.tif"),
                                 ["vips", "copy", f,
                                  "@OUT@[compression=lzw]"]))
        made["GIF"].append(make(os.path.join(work, f"p{i}.gif"),
                                ["vips", "copy", f, "@OUT@"]))
    classes.update(made)
    extra = {"WebP lossless": [], "WebP alpha": [], "16-bit PNG": [],
             ANIMATED: []}
    for i, f in enumerate(base[:n]):
        extra["WebP lossless"].append(make(
            os.path.join(work, f"l{i}.webp"),
            ["vips", "copy", f, "@OUT@[lossless]"]))
        green = make(os.path.join(work, f"g{i}.v"),
                     ["vips", "extract_band", f, "@OUT@", "1"])
        extra["WebP alpha"].append(make(
            os.path.join(work, f"alpha{i}.webp"),
            ["vips", "bandjoin", f"{f} {green}", "@OUT@[Q=90]"]))
        extra["16-bit PNG"].append(make(
            os.path.join(work, f"d{i}.png"),
            ["convert", f, "-depth", "16", "PNG48:@OUT@"]))
        pans = []
        for k in range(1, 8):
            pans += ["(", "-clone", "0", "-roll", f"+{60 * k}+0", ")"]
        extra[ANIMATED].append(make(
            os.path.join(work, f"anim{i}.gif"),
            ["convert", f, "-resize", "1600x", *pans, "-set", "delay", "10",
             "-loop", "0", "@OUT@"]))
    classes.update(extra)
    tagged = {"Adobe RGB JPEG": [], "Adobe RGB PNG": [], "Adobe RGB WebP": [],
              "Adobe RGB TIFF": []}
    for i, f in enumerate(base[:max(1, n // 2)]):
        conv = ["convert", f, "-profile", SRGB, "-profile", ADOBE]
        jpg = make(os.path.join(work, f"a{i}.jpg"),
                   conv + ["-quality", "92", "@OUT@"])
        tagged["Adobe RGB JPEG"].append(jpg)
        pngf = make(os.path.join(work, f"a{i}.png"), conv + ["@OUT@"])
        tagged["Adobe RGB PNG"].append(pngf)
        tagged["Adobe RGB WebP"].append(make(
            os.path.join(work, f"a{i}.webp"),
            ["vips", "copy", pngf, "@OUT@[Q=90]"]))
        tagged["Adobe RGB TIFF"].append(make(
            os.path.join(work, f"a{i}.tif"),
            conv + ["-compress", "lzw", "@OUT@"]))
    classes.update(tagged)
    # 50 MP of real photographic detail: four photographs side by side,
    # the most detailed by bytes, cropped to 8680x5760, baseline and
    # progressive.
    tiles = sorted(base, key=lambda f: -os.path.getsize(f))[:4]
    mosaic = ["convert", "(", tiles[0], tiles[1], "-resize", "x2880!",
              "+append", ")", "(", tiles[2], tiles[3], "-resize", "x2880!",
              "+append", ")", "-append", "-crop", "8680x5760+0+0",
              "+repage", "-quality", "92"]
    classes["50 MP baseline JPEG"] = [make(
        os.path.join(work, "50mp.jpg"),
        mosaic + ["-interlace", "none", "@OUT@"])]
    classes["50 MP progressive JPEG"] = [make(
        os.path.join(work, "50mp-prog.jpg"),
        mosaic + ["-interlace", "JPEG", "@OUT@"])]
    classes["50 MP PNG"] = [make(
        os.path.join(work, "50mp.png"),
        ["vips", "copy", classes["50 MP baseline JPEG"][0], "@OUT@"])]
    # Tiny files that claim many pixels: what a decoder holds per pixel.
    classes[BIG_WEBP] = [make(os.path.join(work, "big.webp"),
                              ["vips", "black", "@OUT@[Q=90]", "16383",
                               "16383", "--bands", "3"])]
    classes[BIG_TIFF] = [make(os.path.join(work, "big.tif"),
                              ["vips", "black", "@OUT@[compression=deflate]",
                               "22000", "22000", "--bands", "3"])]
    if ARGS.classes:
        keep = [c.strip() for c in ARGS.classes.split(",")]
        classes = {c: f for c, f in classes.items()
                   if any(c.startswith(k) for k in keep)}
    return {c: f for c, f in classes.items() if f}


def out_size(w, h, width):
    return width, max(1, (2 * width * h + w) // (2 * w))


def jpeg_scale(src, width):
    """The DCT scale M/8 that pixelGrind picks."""
    w, h = size_of(src)
    tw, th = out_size(w, h, width)
    for m in (1, 2, 4, 8):
        if -(-w * m // 8) >= 2 * tw and -(-h * m // 8) >= 2 * th:
            return m
    return 8


def webp_scale(src, width):
    """The size pixelGrind has libwebp decode at: twice the target, when
    that at least halves each side; the whole size otherwise."""
    w, h = size_of(src)
    tw, th = out_size(w, h, width)
    f = max(2 * tw / w, 2 * th / h)
    sw, sh = min(w, math.ceil(w * f)), min(h, math.ceil(h * f))
    if 2 * sw > w or 2 * sh > h:
        return w, h
    return sw, sh


FLOOR = "decode floor"
BEFORE = "pixelGrind (--before)"


def command(tool, src, out, width, sharp=True):
    unsharp = ["-unsharp", "0x0.75+0.75+0.008"] if sharp else []
    ext = os.path.splitext(out)[1]
    if tool in ("pixelGrind", BEFORE):
        binary = ARGS.bin if tool == "pixelGrind" else ARGS.before
        return [binary, f"{width}x0", "0.5" if sharp else "0", src, out]
    if tool == "vipsthumbnail":
        q = "[Q=90]" if ext == ".jpg" else ""
        # Every frame of an animation, as pixelGrind keeps them for .gif.
        whole = "[n=-1]" if ext == ".gif" else ""
        return ["vipsthumbnail", src + whole, "-s", f"{width}x", "-o",
                out + q]
    if tool == "gm convert":
        return ["gm", "convert", "-size", f"{2 * width}x1", src, "-resize",
                f"{width}x", *unsharp, "-quality", "90", out]
    if tool == "convert":
        return ["convert", "-define", f"jpeg:size={2 * width}x", src,
                "-resize", f"{width}x", *unsharp, "-quality", "90", out]
    if tool == FLOOR:
        low = src.lower()
        if low.endswith((".jpg", ".jpeg")):
            return ["djpeg", "-scale", f"{jpeg_scale(src, width)}/8",
                    "-outfile", "/dev/null", src]
        if low.endswith(".webp"):
            sw, sh = webp_scale(src, width)
            scale = ["-scale", str(sw), str(sh)] if (sw, sh) != size_of(src) \
                else []
            return ["dwebp", *scale, "-ppm", "-o", "/dev/null", src]
        if low.endswith(".png"):
            return [png_floor_tool(), src]
        return None
    raise ValueError(tool)


def run_once(cmd):
    """(wall seconds, CPU seconds, peak RSS in KiB) of one process.

    GNU time starts the tool: a child forked straight from Python would
    report Python's own resident memory at the fork as the tool's peak.
    The CPU time (user + system of every thread) comes from wait4 on GNU
    time, which counts the tool it waited for, to the microsecond; GNU
    time's own figure has 10 ms steps, a fifth of a small file's run.
    """
    with tempfile.TemporaryFile() as err_file:
        start = time.perf_counter()
        p = subprocess.Popen(["/usr/bin/time", "-f", "@rss %M", *cmd],
                             stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=err_file)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - start
        p.returncode = os.waitstatus_to_exitcode(status)
        err_file.seek(0)
        err = err_file.read().decode(errors="replace")
    if p.returncode != 0:
        raise RuntimeError(f"{cmd} failed: {err}")
    return (wall, usage.ru_utime + usage.ru_stime,
            int(err.rsplit("@rss ", 1)[1].split()[0]))


def widths_for(cls):
    if cls.startswith(ONLY_800):
        return [800]
    if cls in NO_1920:
        return [w for w in ARGS.widths if w < 1920]
    return ARGS.widths


def target_for(cls, work, name):
    """Animations are resized to an animation; everything else to JPEG."""
    return os.path.join(work, name + (".gif" if cls == ANIMATED else ".jpg"))


def measure(classes, work):
    """{(class, width, tool): (median wall ms, median CPU ms, peak MiB)}
    and the run spreads."""
    table, spreads = {}, []
    for cls, files in classes.items():
        runs = max(2, ARGS.runs // 2) if cls in (BIG_WEBP, BIG_TIFF) \
            else ARGS.runs
        for width in widths_for(cls):
            cmds = {}
            for i, src in enumerate(files):
                for tool in TOOLS:
                    c = command(tool, src, target_for(cls, work, "t"), width)
                    if c:
                        cmds[(i, tool)] = c
            walls = {k: [] for k in cmds}
            cpus = {k: [] for k in cmds}
            peaks = {}
            for rep in range(runs + 1):  # pass 0 warms the page cache
                for k, c in cmds.items():
                    wall, cpu, rss = run_once(c)
                    if rep:
                        walls[k].append(wall)
                        cpus[k].append(cpu)
                        peaks[k] = max(peaks.get(k, 0), rss)
            for tool in TOOLS:
                keys = [k for k in cmds if k[1] == tool]
                if not keys:
                    continue
                for k in keys:
                    t = cpus[k]
                    if statistics.median(t) > 0:
                        spreads.append((max(t) - min(t)) /
                                       statistics.median(t))
                table[(cls, width, tool)] = (
                    statistics.median(statistics.median(walls[k])
                                      for k in keys) * 1000,
                    statistics.median(statistics.median(cpus[k])
                                      for k in keys) * 1000,
                    max(peaks[k] for k in keys) / 1024)
            print(f"  {cls} at {width} px: " + ", ".join(
                f"{t} {table[(cls, width, t)][0]:.0f}/"
                f"{table[(cls, width, t)][1]:.0f} ms "
                f"{table[(cls, width, t)][2]:.0f} MiB" for t in TOOLS
                if (cls, width, t) in table), file=sys.stderr, flush=True)
    return table, spreads


def pixels16(path, width=None):
    """RGB of `path` in sRGB as float 0..255, resized to `width` if given."""
    import numpy as np
    cmd = ["convert", path + "[0]", "-profile", SRGB]
    if width:
        cmd += ["-filter", "Lanczos", "-resize", f"{width}x"]
    cmd += ["-depth", "16", "-endian", "MSB", "-format", "%w %h\n", "-write", "info:-", "rgb:-"]
    raw = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         check=True).stdout
    head, _, data = raw.partition(b"\n")
    w, h = (int(v) for v in head.split())
    return np.frombuffer(data, ">u2").reshape(h, w, 3).astype(np.float64) / 257


def psnr(a, b):
    import numpy as np
    hh, ww = min(a.shape[0], b.shape[0]), min(a.shape[1], b.shape[1])
    mse = np.mean((a[:hh, :ww] - b[:hh, :ww]) ** 2)
    return 99.0 if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def linear(a):
    """sRGB values 0..255 to linear light on the same scale."""
    import numpy as np
    v = a / 255.0
    return 255.0 * np.where(v <= 0.04045, v / 12.92,
                            ((v + 0.055) / 1.055) ** 2.4)


def quality(classes, work):
    scores = {}
    for cls, files in classes.items():
        if cls in (BIG_WEBP, BIG_TIFF):
            continue  # flat content: nothing to compare
        for width in widths_for(cls):
            for src in files[:ARGS.quality_files]:
                ref = pixels16(src, width)
                for tool in TOOLS:
                    if tool == FLOOR:
                        continue
                    out = os.path.join(work, "q.png")
                    run_once(command(tool, src, out, width, sharp=False))
                    got = pixels16(out)
                    scores.setdefault((cls, width, tool), []).append(
                        (psnr(ref, got), psnr(linear(ref), linear(got))))
            print(f"  {cls} at {width} px: PSNR sRGB / linear " + ", ".join(
                f"{t} {scores[(cls, width, t)][-1][0]:.1f} / "
                f"{scores[(cls, width, t)][-1][1]:.1f} dB" for t in TOOLS
                if (cls, width, t) in scores), file=sys.stderr, flush=True)
    return {k: (statistics.median(x[0] for x in v),
                statistics.median(x[1] for x in v))
            for k, v in scores.items()}


def report(classes, table, scores, spreads, load):
    peers = [t for t in TOOLS if t not in ("pixelGrind", "vipsthumbnail",
                                            FLOOR, BEFORE)]
    head = ["class", "W", "files", "pixelGrind wall / CPU ms (MiB)",
            "vipsthumbnail wall / CPU ms (MiB)", "floor CPU ms (MiB)",
            "÷ vips wall / CPU / RSS", "÷ floor CPU / RSS",
            "PSNR dB sRGB / linear: pG, vips"]
    if ARGS.before:
        head += ["before wall / CPU ms (MiB)", "÷ before CPU / RSS",
                 "PSNR dB before"]
    head += [f"{p} CPU ms (MiB)" for p in peers]
    print("| " + " | ".join(head) + " |")
    print("|---" * len(head) + "|")

    def cell(v):
        return f"{v[0]:.0f} / {v[1]:.0f} ({v[2]:.0f})" if v else "–"

    def cpu_cell(v):
        return f"{v[1]:.0f} ({v[2]:.0f})" if v else "–"

    def ratio(a, b, wall=True):
        if not a or not b or b[1] <= 0:
            return "–"
        parts = ([a[0] / b[0]] if wall else []) + [a[1] / b[1], a[2] / b[2]]
        return " / ".join(f"{x:.2f}" for x in parts)

    for cls, files in classes.items():
        for width in widths_for(cls):
            pg = table.get((cls, width, "pixelGrind"))
            vt = table.get((cls, width, "vipsthumbnail"))
            fl = table.get((cls, width, FLOOR))
            q = [scores.get((cls, width, t)) for t in ("pixelGrind",
                                                       "vipsthumbnail")]
            qs = ", ".join(f"{v[0]:.1f} / {v[1]:.1f}" if v else "–"
                           for v in q) if any(q) else "–"
            row = [cls, str(width), str(len(files)), cell(pg), cell(vt),
                   cpu_cell(fl), ratio(pg, vt), ratio(pg, fl, wall=False), qs]
            if ARGS.before:
                old = table.get((cls, width, BEFORE))
                qb = scores.get((cls, width, BEFORE))
                row += [cell(old), ratio(pg, old, wall=False),
                        f"{qb[0]:.1f} / {qb[1]:.1f}" if qb else "–"]
            row += [cpu_cell(table.get((cls, width, p))) for p in peers]
            print("| " + " | ".join(row) + " |")
    spreads.sort()
    if spreads:
        print(f"\nNoise: {ARGS.runs} interleaved runs per file after a "
              f"warm-up; run-to-run spread of CPU time (max-min)/median: "
              f"median {100 * statistics.median(spreads):.0f}%, 90th "
              f"percentile {100 * spreads[int(0.9 * (len(spreads) - 1))]:.0f}%;"
              f" load average {load[0]:.1f} before, {load[1]:.1f} after on "
              f"{os.cpu_count()} cores.")


def main():
    global ARGS, TOOLS
    ap = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--bin", default=os.path.join(here, "..", "build", "bin",
                                                  "pixelGrind"))
    ap.add_argument("--full", action="store_true",
                    help="8 files per class and 5 runs (default: 2 and 3)")
    ap.add_argument("--files", type=int, help="files per class")
    ap.add_argument("--runs", type=int, help="timed runs per file")
    ap.add_argument("--quality-files", type=int, default=2,
                    help="files per class for PSNR (0: none)")
    ap.add_argument("--widths", default="200,800,1920")
    ap.add_argument("--classes", help="only classes starting with these "
                    "comma-separated names")
    ap.add_argument("--peers", action="store_true",
                    help="GraphicsMagick and ImageMagick too")
    ap.add_argument("--before", help="another pixelGrind build to measure "
                    "in the same runs, e.g. the one before a change")
    ap.add_argument("--cores", type=int,
                    help="time every tool pinned to the first N of this "
                    "process's processors, with PIXELGRIND_THREADS and "
                    "VIPS_CONCURRENCY set to N (default: as it comes)")
    ap.add_argument("--no-install", action="store_true")
    ap.add_argument("--keep", help="work folder to keep (and reuse)")
    ARGS = ap.parse_args()
    ARGS.files = ARGS.files or (8 if ARGS.full else 2)
    ARGS.runs = ARGS.runs or (5 if ARGS.full else 3)
    ARGS.widths = [int(w) for w in ARGS.widths.split(",")]
    ARGS.bin = os.path.abspath(ARGS.bin)
    TOOLS = ["pixelGrind", "vipsthumbnail", FLOOR]
    if ARGS.before:
        ARGS.before = os.path.abspath(ARGS.before)
        TOOLS.append(BEFORE)
    if ARGS.peers:
        TOOLS += ["gm convert", "convert"]
    if not os.access(ARGS.bin, os.X_OK):
        sys.exit(f"{ARGS.bin} is not built")
    if not ARGS.no_install:
        install()
    work = ARGS.keep or tempfile.mkdtemp(prefix="pg-bench-")
    os.makedirs(work, exist_ok=True)
    try:
        classes = corpus(work)
        print("files per class: " + ", ".join(
            f"{c} {len(f)}" for c, f in classes.items()), file=sys.stderr,
            flush=True)
        mine = sorted(os.sched_getaffinity(0))
        if ARGS.cores:
            n = max(1, min(ARGS.cores, len(mine)))
            os.sched_setaffinity(0, mine[:n])
            os.environ["PIXELGRIND_THREADS"] = str(n)
            os.environ["VIPS_CONCURRENCY"] = str(n)
            print(f"timing on {n} of {len(mine)} processors, {n} threads",
                  file=sys.stderr, flush=True)
        load0 = os.getloadavg()[0]
        try:
            table, spreads = measure(classes, work)
        finally:
            os.sched_setaffinity(0, mine)
        load1 = os.getloadavg()[0]
        scores = quality(classes, work) if ARGS.quality_files else {}
    finally:
        if not ARGS.keep:
            shutil.rmtree(work)
    report(classes, table, scores, spreads, (load0, load1))


if __name__ == "__main__":
    main()
