#!/usr/bin/python3
"""pixelGrind against its peers: wall time, peak memory and quality.

    bench/pixelgrind_bench.py [--bin build/bin/pixelGrind] [--runs 3]
                              [--no-install] [--keep DIR]

Installs the peers and the photographs with apt-get (Debian 12):
libvips-tools (vipsthumbnail, vips), graphicsmagick, imagemagick,
libjpeg-turbo-progs (djpeg), hyperfine, python3-skimage, python3-numpy and
plasma-workspace-wallpapers. Runs with Debian's own python3, which is where
python3-skimage installs.

Photographs: every JPEG and PNG of 2560 px and wider in /usr/share/wallpapers
and /usr/share/backgrounds, in classes: baseline JPEG, progressive JPEG, PNG
(JPEG copies at quality 92 are made from PNGs when fewer than 12 JPEGs are
found), and one 50-megapixel baseline JPEG made of four photographs side by side.

For each class and tool it prints the median over the files of each file's
median wall time (one process per file, --runs runs per file) and the
largest peak resident memory of the tool's process (wait4 rusage). Every
command resizes to 800 px wide and writes a JPEG at quality 90:

    pixelGrind     800x0 0.5 IN OUT.jpg
    vipsthumbnail  IN -s 800x -o OUT.jpg[Q=90]
    gm convert     -size 1600x1 IN -resize 800x -unsharp 0x0.75+0.75+0.008
                   -quality 90 OUT.jpg
    convert        -define jpeg:size=1600x IN -resize 800x
                   -unsharp 0x0.75+0.75+0.008 -quality 90 OUT.jpg
    djpeg          -scale M/8 IN > /dev/null (M as pixelGrind picks it: the
                   decode floor of the fast path)

Quality: SSIM (skimage, RGB, data range 255) and PSNR of each tool's
unsharpened 800-px result (pixelGrind sharpen 0, the other commands without
-unsharp) against a float64 Lanczos3 reference resized from the full-size
decode (ImageMagick's decoder). Written to PNG so that no encoder loss
enters the comparison.
"""

import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PACKAGES = ["libvips-tools", "graphicsmagick", "imagemagick",
            "libjpeg-turbo-progs", "hyperfine", "python3-skimage",
            "python3-numpy", "plasma-workspace-wallpapers"]
WIDTH = 800


def install():
    missing = []
    for p in PACKAGES:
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


def collect(work):
    files = []
    for root in ("/usr/share/wallpapers", "/usr/share/backgrounds"):
        for ext in ("jpg", "jpeg", "JPG", "png", "PNG"):
            files += glob.glob(f"{root}/**/*.{ext}", recursive=True)
    classes = {"baseline JPEG": [], "progressive JPEG": [], "PNG": []}
    # Wallpaper packages link one picture under several size names.
    for f in sorted(set(os.path.realpath(f) for f in files)):
        try:
            w, kind, interlace, space = identify(
                f, "%w %m %[interlace] %[colorspace]").split()
        except (subprocess.CalledProcessError, ValueError):
            continue
        if int(w) < 2560 or space != "sRGB":
            continue
        if kind == "JPEG":
            classes["progressive JPEG" if interlace == "JPEG"
                    else "baseline JPEG"].append(f)
        elif kind == "PNG":
            classes["PNG"].append(f)
    if len(classes["baseline JPEG"]) < 12:
        for i, f in enumerate(classes["PNG"]):
            out = os.path.join(work, f"png{i}.jpg")
            subprocess.run(["convert", f, "-quality", "92", out], check=True)
            classes["baseline JPEG"].append(out)
    # 50 MP of real photographic detail: four photographs side by side,
    # cropped to 8680x5760.
    big = os.path.join(work, "50mp.jpg")
    tiles = sorted(classes["baseline JPEG"] + classes["PNG"],
                   key=lambda f: -int(identify(f, "%w")))[:4]
    subprocess.run(["convert", "(", tiles[0], tiles[1], "-resize", "x2880!",
                    "+append", ")", "(", tiles[2], tiles[3], "-resize",
                    "x2880!", "+append", ")", "-append", "-crop",
                    "8680x5760+0+0", "+repage", "-interlace", "none",
                    "-quality", "92", big], check=True)
    classes["50 MP JPEG"] = [big]
    return classes


def jpeg_scale(path):
    """The DCT scale M/8 that pixelGrind picks for 800 px wide."""
    w, h = (int(v) for v in identify(path, "%w %h").split())
    out_h = max(1, round(WIDTH * h / w))
    for m in (1, 2, 4, 8):
        if -(-w * m // 8) >= 2 * WIDTH and -(-h * m // 8) >= 2 * out_h:
            return m
    return 8


def commands(tool, src, out, sharp=True):
    unsharp = ["-unsharp", "0x0.75+0.75+0.008"] if sharp else []
    ext = os.path.splitext(out)[1]
    if tool == "pixelGrind":
        return [ARGS.bin, f"{WIDTH}x0", "0.5" if sharp else "0", src, out]
    if tool == "vipsthumbnail":
        q = "[Q=90]" if ext == ".jpg" else ""
        return ["vipsthumbnail", src, "-s", f"{WIDTH}x", "-o", out + q]
    if tool == "gm convert":
        return ["gm", "convert", "-size", f"{2 * WIDTH}x1", src, "-resize",
                f"{WIDTH}x", *unsharp, "-quality", "90", out]
    if tool == "convert":
        return ["convert", "-define", f"jpeg:size={2 * WIDTH}x", src,
                "-resize", f"{WIDTH}x", *unsharp, "-quality", "90", out]
    if tool == "djpeg floor":
        if not src.lower().endswith((".jpg", ".jpeg")):
            return None
        return ["djpeg", "-scale", f"{jpeg_scale(src)}/8", "-outfile",
                "/dev/null", src]
    raise ValueError(tool)


def run_once(cmd):
    """(wall seconds, peak RSS in KiB) of one process."""
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    err = p.stderr.read()
    p.stderr.close()
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        raise RuntimeError(f"{cmd} failed: {err.decode(errors='replace')}")
    return wall, usage.ru_maxrss


TOOLS = ["pixelGrind", "vipsthumbnail", "gm convert", "convert",
         "djpeg floor"]


def measure(classes, work):
    table = {}
    for cls, files in classes.items():
        for tool in TOOLS:
            per_file, peak = [], 0
            for i, src in enumerate(files):
                cmd = commands(tool, src, os.path.join(work, f"t{i}.jpg"))
                if cmd is None:
                    break
                run_once(cmd)  # warm the page cache
                times = []
                for _ in range(ARGS.runs):
                    wall, rss = run_once(cmd)
                    times.append(wall)
                    peak = max(peak, rss)
                per_file.append(statistics.median(times))
            if per_file:
                table[(cls, tool)] = (statistics.median(per_file) * 1000,
                                      peak / 1024)
    return table


def lanczos_matrix(n_in, n_out):
    import numpy as np
    scale = n_in / n_out
    fscale = max(scale, 1.0)
    support = 3.0 * fscale
    m = np.zeros((n_out, n_in))
    for i in range(n_out):
        c = (i + 0.5) * scale - 0.5
        lo = int(np.floor(c - support)) + 1
        js = np.arange(lo, int(np.ceil(c + support)) + 1)
        x = (js - c) / fscale
        w = np.sinc(x) * np.sinc(x / 3.0)
        w[np.abs(x) >= 3.0] = 0.0
        np.add.at(m[i], np.clip(js, 0, n_in - 1), w)
        m[i] /= m[i].sum()
    return m


def decode(path):
    import numpy as np
    w, h = (int(v) for v in identify(path, "%w %h").split())
    raw = subprocess.run(["convert", path + "[0]", "-depth", "8", "rgb:-"],
                         stdout=subprocess.PIPE, check=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(h, w, 3)


def quality(classes, work):
    import numpy as np
    from skimage.metrics import structural_similarity, peak_signal_noise_ratio
    scores = {}
    for cls, files in classes.items():
        if cls.startswith("50 MP"):
            continue  # a float reference of 50 MP takes gigabytes
        for src in files[:ARGS.quality_files]:
            full = decode(src).astype(np.float64)
            h, w = full.shape[:2]
            out_h = max(1, round(WIDTH * h / w))
            my = lanczos_matrix(h, out_h)
            mx = lanczos_matrix(w, WIDTH)
            t = (my @ full.reshape(h, -1)).reshape(out_h, w, 3)
            ref = np.stack([t[:, :, c] @ mx.T for c in range(3)], axis=2)
            ref = np.clip(np.rint(ref), 0, 255).astype(np.uint8)
            for tool in TOOLS[:4]:
                out = os.path.join(work, "q.png")
                cmd = commands(tool, src, out, sharp=False)
                run_once(cmd)
                img = decode(out)
                hh = min(img.shape[0], ref.shape[0])
                ww = min(img.shape[1], ref.shape[1])
                a, b = ref[:hh, :ww], img[:hh, :ww]
                s = structural_similarity(a, b, channel_axis=2,
                                          data_range=255)
                p = peak_signal_noise_ratio(a, b, data_range=255)
                scores.setdefault((cls, tool), []).append((s, p))
    return {k: (statistics.median(s for s, _ in v),
                statistics.median(p for _, p in v))
            for k, v in scores.items()}


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--bin", default=os.path.join(here, "..", "build", "bin",
                                                  "pixelGrind"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--quality-files", type=int, default=6,
                    help="files per class for SSIM")
    ap.add_argument("--no-install", action="store_true")
    ap.add_argument("--keep", help="work folder to keep")
    ARGS = ap.parse_args()
    ARGS.bin = os.path.abspath(ARGS.bin)
    if not os.access(ARGS.bin, os.X_OK):
        sys.exit(f"{ARGS.bin} is not built")
    if not ARGS.no_install:
        install()
    work = ARGS.keep or tempfile.mkdtemp(prefix="pg-bench-")
    os.makedirs(work, exist_ok=True)
    try:
        classes = collect(work)
        print("files per class: " + ", ".join(
            f"{c} {len(f)}" for c, f in classes.items()), flush=True)
        table = measure(classes, work)
        scores = quality(classes, work)
    finally:
        if not ARGS.keep:
            shutil.rmtree(work)

    print()
    print("| tool | " + " | ".join(f"{c}: ms (MiB)" for c in classes) +
          " | SSIM / PSNR dB (JPEG, PNG) |")
    print("|---" * (len(classes) + 2) + "|")
    for tool in TOOLS:
        cells = []
        for c in classes:
            v = table.get((c, tool))
            cells.append(f"{v[0]:.0f} ({v[1]:.0f})" if v else "–")
        q = []
        for c in ("baseline JPEG", "PNG"):
            s = scores.get((c, tool))
            if s:
                q.append(f"{s[0]:.4f} / {s[1]:.1f}")
        print(f"| {tool} | " + " | ".join(cells) + " | " +
              (", ".join(q) if q else "–") + " |")
    print()
    for c in classes:
        pg, vt = table.get((c, "pixelGrind")), table.get((c, "vipsthumbnail"))
        if pg and vt:
            print(f"{c}: pixelGrind/vipsthumbnail time {pg[0] / vt[0]:.2f}x,"
                  f" memory {pg[1] / vt[1]:.2f}x")


if __name__ == "__main__":
    main()
