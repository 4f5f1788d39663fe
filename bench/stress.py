#!/usr/bin/python3
"""pixelGrind in a hostile world: broken files, kills, full disks, races.

    bench/stress.py [--bin build/bin] [--duration 900] [--keep DIR]
                    [--parts mutants,kills,fulldisk,race] [--asan]
                    [--seed N]

Not part of the tests. Needs ImageMagick's `convert` and `identify`; the
full-disk part needs root (it mounts a 2 MiB tmpfs in a private mount
namespace with `unshare -m`). The time budget (seconds) is shared by the
parts in proportion 60/15/10/15. Every run has PIXELGRIND_THREADS=4.

  mutants   every format the tool reads on Linux (baseline and progressive
            JPEG, PNG, lossy and lossless WebP, still and animated GIF,
            TIFF, BMP, PPM, HEIF and AVIF when convert writes them), cut at
            a random length, with flipped bits, or with lying size fields,
            each resized to .jpg/.png/.webp/.gif. Passes when the exit code
            is 0, 2, 3, 4 or 5 (never a signal, never 1, never a hang),
            a failure prints exactly one line and leaves no file, a success
            leaves exactly the target and it is a readable image, and the
            source is unchanged.
  kills     SIGKILL at a random moment while an existing target is being
            replaced: the target is then the old file byte for byte or a
            complete new image; hidden `.marbelquist-*` leftovers are gone
            after the next run in that folder.
  fulldisk  the output folder on a nearly full 2 MiB tmpfs: exit 7, the old
            target byte for byte, nothing else left.
  race      two runs with PIXELGRIND_NEW_TARGET=1 on one free name: one
            exits 0 and its image is the target, the other exits 6.

With --asan (a sanitizer build in --bin), ASAN_OPTIONS sends every report to
a log file in the work folder; any report counts as a failure, since the tool
mutes its standard error while libraries work. Failing inputs are kept in
--keep (default: a temporary folder that is kept only when something
failed) with a line each in failures.txt. Prints the figures per part.
"""

import argparse
import hashlib
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

TARGETS = ("jpg", "png", "webp", "gif")
OK_CODES = {0, 2, 3, 4, 5}
HANG_S = 120


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def sh(*args):
    return subprocess.run(args, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode


def valid_image(path):
    """identify reads every frame; warnings about corrupt data count."""
    r = subprocess.run(["identify", "-regard-warnings", path],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return r.returncode == 0


def image_width(path):
    r = subprocess.run(["identify", "-format", "%w\n", path],
                       capture_output=True, text=True)
    try:
        return int(r.stdout.split()[0])
    except (IndexError, ValueError):
        return -1


class Stress:
    def __init__(self, opts):
        self.opts = opts
        self.tool = os.path.join(opts.bin, "pixelGrind")
        self.work = tempfile.mkdtemp(prefix="pg-stress-")
        self.keep = opts.keep or os.path.join(self.work, "keep")
        os.makedirs(self.keep, exist_ok=True)
        self.asan_dir = os.path.join(self.work, "asan")
        os.makedirs(self.asan_dir)
        self.rng = random.Random(opts.seed)
        self.failures = []
        self.figures = {}
        self.env = dict(os.environ, PIXELGRIND_THREADS="4")
        if opts.asan:
            self.env["ASAN_OPTIONS"] = (
                "detect_leaks=1:abort_on_error=0:log_path="
                + os.path.join(self.asan_dir, "asan"))
            self.env["UBSAN_OPTIONS"] = (
                "print_stacktrace=1:log_path="
                + os.path.join(self.asan_dir, "ubsan"))

    # -- helpers -----------------------------------------------------------

    def fail(self, part, what, files=()):
        n = len(self.failures)
        kept = []
        for f in files:
            if os.path.exists(f):
                dst = os.path.join(self.keep, "%04d-%s" % (n, os.path.basename(f)))
                shutil.copyfile(f, dst)
                kept.append(dst)
        line = "%s: %s %s" % (part, what, " ".join(kept))
        self.failures.append(line)
        print("FAIL " + line, flush=True)

    def sanitizer_reports(self):
        """Moves new sanitizer logs out of the way; returns their text."""
        text = ""
        for name in sorted(os.listdir(self.asan_dir)):
            p = os.path.join(self.asan_dir, name)
            with open(p, errors="replace") as f:
                text += f.read()
            os.remove(p)
        return text

    def run(self, args, env=None, timeout=HANG_S):
        t = time.monotonic()
        try:
            r = subprocess.run([self.tool] + args, env=env or self.env,
                               capture_output=True, text=True,
                               errors="replace", timeout=timeout)
            rc, err = r.returncode, r.stderr
        except subprocess.TimeoutExpired:
            rc, err = "hang", ""
        return rc, err, time.monotonic() - t

    # -- seeds -------------------------------------------------------------

    def make_seeds(self):
        d = os.path.join(self.work, "seeds")
        os.makedirs(d)
        base = os.path.join(d, "base.png")
        sh("convert", "-size", "640x427", "plasma:fractal", "-seed", "7",
           "(", "-size", "640x427", "gradient:red-blue", ")",
           "-compose", "overlay", "-composite", base)
        recipes = [
            ("jpeg-baseline", "jpg", ["-quality", "85"]),
            ("jpeg-progressive", "jpg", ["-quality", "85", "-interlace", "Plane"]),
            ("png", "png", []),
            ("png16-alpha", "png", ["-alpha", "set", "-depth", "16"]),
            ("webp-lossy", "webp", ["-quality", "80"]),
            ("webp-lossless", "webp", ["-define", "webp:lossless=true"]),
            ("gif", "gif", ["-colors", "64"]),
            ("tiff", "tif", ["-compress", "lzw"]),
            ("bmp", "bmp", []),
            ("ppm", "ppm", []),
            ("heif", "heic", ["-quality", "60"]),
            ("avif", "avif", ["-quality", "60"]),
        ]
        seeds = {}
        for name, ext, extra in recipes:
            out = os.path.join(d, name + "." + ext)
            if sh("convert", base, "-resize", "320x", *extra, out) == 0 \
                    and os.path.getsize(out) > 0:
                seeds[name] = out
        anim = os.path.join(d, "gif-animated.gif")
        frames = []
        for i in range(4):
            frames += ["(", base, "-resize", "240x", "-roll", "+%d+0" % (i * 30), ")"]
        if sh("convert", "-delay", "10", *frames, "-loop", "0", "-colors",
              "32", anim) == 0:
            seeds["gif-animated"] = anim
        big = os.path.join(d, "big.jpg")
        sh("convert", "-size", "4000x3000", "xc:", "+noise", "Random",
           "-quality", "92", big)
        self.big = big
        big_png = os.path.join(d, "big.png")
        sh("convert", "-size", "1500x1500", "xc:", "+noise", "Random", big_png)
        self.big_png = big_png
        self.seeds = seeds
        return seeds

    # -- mutations ---------------------------------------------------------

    def lie(self, data, name):
        """Size fields that lie: huge, zero, negative or just off by some."""
        b = bytearray(data)
        huge = self.rng.choice([0, 1, 0x7FFF, 0xFFFF, 22000, 65500])
        if name.startswith("jpeg"):
            for i in range(len(b) - 9):
                if b[i] == 0xFF and b[i + 1] in (0xC0, 0xC1, 0xC2):
                    struct.pack_into(">HH", b, i + 5, huge,
                                     self.rng.choice([huge, 1, 0, 22000]))
                    break
        elif name.startswith("png") and len(b) >= 24:
            v = self.rng.choice([0, 1, 22000, 0x7FFFFFFF, 0xFFFFFFFF, 100000])
            struct.pack_into(">II", b, 16, v, self.rng.choice([v, 1, 22000]))
        elif name == "ppm":
            w = self.rng.choice(["-5", "0", "4294967296", "99999", "22000", "1"])
            h = self.rng.choice(["-5", "0", "4294967296", "99999", "22000", "1"])
            m = self.rng.choice(["0", "255", "65535", "70000", "1"])
            end = 0
            fields = 0
            while fields < 4 and end < len(b):  # skip P6 W H MAX
                while end < len(b) and chr(b[end]).isspace():
                    end += 1
                while end < len(b) and not chr(b[end]).isspace():
                    end += 1
                fields += 1
            b = bytearray(("P6 %s %s %s" % (w, h, m)).encode()) + b[end:]
        elif name.startswith("gif") and len(b) >= 10:
            struct.pack_into("<HH", b, 6, huge, huge)
        elif name == "bmp" and len(b) >= 26:
            struct.pack_into("<ii", b, 18, self.rng.choice([huge, -huge, 0]),
                             self.rng.choice([huge, -huge, 0]))
        elif name.startswith("webp") and len(b) >= 30:
            i = self.rng.randrange(4, 30)
            b[i:i + 2] = bytes([0xFF, self.rng.randrange(256)])
        else:
            for _ in range(4):
                i = self.rng.randrange(min(len(b), 64))
                b[i] = self.rng.choice([0, 0xFF, 0x7F])
        return bytes(b)

    def mutate(self, name, data):
        kind = self.rng.choice(["cut", "flip", "lie", "cut+flip"])
        b = bytearray(data)
        if "flip" in kind:
            for _ in range(self.rng.choice([1, 2, 4, 16, 64])):
                i = self.rng.randrange(len(b))
                b[i] ^= 1 << self.rng.randrange(8)
        if "cut" in kind:
            b = b[:self.rng.randrange(0, len(b))]
        if kind == "lie":
            b = bytearray(self.lie(data, name))
            if self.rng.random() < 0.3:
                b = b[:self.rng.randrange(len(b) // 2, len(b) + 1)]
        return kind, bytes(b)

    # -- parts -------------------------------------------------------------

    def part_mutants(self, budget):
        end = time.monotonic() + budget
        d = os.path.join(self.work, "mut")
        out = os.path.join(d, "out")
        os.makedirs(out)
        counts = {}
        per_seed = {}
        slowest = (0.0, "")
        n = 0
        names = sorted(self.seeds)
        while time.monotonic() < end:
            name = names[n % len(names)]
            kind, data = self.mutate(name, open(self.seeds[name], "rb").read())
            ext = os.path.splitext(self.seeds[name])[1]
            src = os.path.join(d, "m%06d%s" % (n, ext))
            with open(src, "wb") as f:
                f.write(data)
            before = digest(src)
            tgt_ext = self.rng.choice(TARGETS)
            tgt = os.path.join(out, "t." + tgt_ext)
            size = self.rng.choice(["200x0", "0x150", "64x64", "800x0"])
            rc, err, took = self.run([size, "0.5", src, tgt])
            if took > slowest[0]:
                slowest = (took, "%s (%s, %s -> .%s)" % (src, name, kind, tgt_ext))
            n += 1
            counts[rc] = counts.get(rc, 0) + 1
            per_seed.setdefault(name, {}).setdefault(rc, 0)
            per_seed[name][rc] += 1
            left = sorted(os.listdir(out))
            problems = []
            if rc not in OK_CODES:
                problems.append("exit %s" % rc)
            if rc == 0:
                if left != ["t." + tgt_ext]:
                    problems.append("files %s" % left)
                elif not valid_image(tgt):
                    problems.append("target not a valid image")
            else:
                lines = err.splitlines()
                if len(lines) != 1:
                    problems.append("%d stderr lines: %r" % (len(lines), err[:300]))
                if left:
                    problems.append("left %s" % left)
            if digest(src) != before:
                problems.append("source changed")
            rep = self.sanitizer_reports()
            if rep:
                problems.append("sanitizer: " + rep.strip().splitlines()[0][:200])
                with open(os.path.join(self.keep, "sanitizer-%06d.txt" % n), "w") as f:
                    f.write(rep)
            if problems:
                self.fail("mutants", "%s %s .%s %s: %s" % (
                    name, kind, tgt_ext, size, "; ".join(problems)), [src])
            for f in left:
                os.remove(os.path.join(out, f))
            os.remove(src)
        self.figures["mutants"] = {
            "mutants": n, "exit codes": counts, "per format": per_seed,
            "slowest": "%.1f s %s" % slowest}

    def part_kills(self, budget):
        end = time.monotonic() + budget
        d = os.path.join(self.work, "kill")
        os.makedirs(d)
        old = os.path.join(d, "old.jpg")
        sh("convert", "-size", "50x50", "xc:green", old)
        old_hash = digest(old)
        # How long a run takes here, so that kills land all over it.
        tgt = os.path.join(d, "t.jpg")
        shutil.copyfile(old, tgt)
        _, _, full = self.run(["2000x0", "0.5", self.big, tgt])
        os.remove(tgt)
        full = max(full, 0.05)
        trials = {"old kept": 0, "new complete": 0, "finished first": 0}
        leftovers_seen = 0
        n = 0
        while time.monotonic() < end:
            n += 1
            tgt_ext = self.rng.choice(TARGETS)
            tgt = os.path.join(d, "t." + tgt_ext)
            shutil.copyfile(old, tgt)
            p = subprocess.Popen([self.tool, "2000x0", "0.5", self.big, tgt],
                                 env=self.env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            time.sleep(self.rng.uniform(0, full * 1.1))
            p.send_signal(signal.SIGKILL)
            rc = p.wait()
            if rc != -signal.SIGKILL:
                trials["finished first"] += 1
            if digest(tgt) == old_hash:
                trials["old kept"] += 1
            elif valid_image(tgt) and image_width(tgt) == 2000:
                trials["new complete"] += 1
            else:
                self.fail("kills", "target neither old nor complete new after "
                          "kill at trial %d (.%s)" % (n, tgt_ext), [tgt])
            hidden = [f for f in os.listdir(d) if f.startswith(".marbelquist-")]
            leftovers_seen += bool(hidden)
            # The next run in this folder clears what the dead one left.
            other = os.path.join(d, "next.png")
            rc2, err2, _ = self.run(["32x0", "0.5", old, other])
            if rc2 != 0:
                self.fail("kills", "next run exit %s: %s" % (rc2, err2.strip()))
            os.remove(other)
            rest = sorted(f for f in os.listdir(d)
                          if f not in ("old.jpg", os.path.basename(tgt)))
            if rest:
                self.fail("kills", "after the next run still %s (trial %d)" % (rest, n))
                for f in rest:
                    os.remove(os.path.join(d, f))
            os.remove(tgt)
            rep = self.sanitizer_reports()
            if rep:
                self.fail("kills", "sanitizer: " + rep.strip().splitlines()[0][:200])
        self.figures["kills"] = {"trials": n, "run time s": round(full, 2),
                                 "outcomes": trials,
                                 "trials leaving a hidden file": leftovers_seen}

    def part_fulldisk(self, budget):
        end = time.monotonic() + budget
        d = os.path.join(self.work, "disk")
        os.makedirs(d)
        mnt = os.path.join(d, "mnt")
        os.makedirs(mnt)
        old = os.path.join(d, "old.png")
        sh("convert", "-size", "40x40", "xc:red", old)
        old_hash = digest(old)
        counts = {}
        n = 0
        while time.monotonic() < end:
            n += 1
            tgt_ext = self.rng.choice(TARGETS)
            # Noise does not compress: no 1500 px output fits in what is left.
            fill_kb = self.rng.choice([1024, 1536, 1900, 2000, 2040])
            src = self.big_png
            script = (
                'set -e; mount -t tmpfs -o size=2m tmpfs "$1"; '
                'cp "$2" "$1/t.%s"; '
                'if [ %d -gt 0 ]; then head -c %dK /dev/urandom > "$1/fill" '
                '|| true; fi; set +e; '
                '"$3" 1500x0 0.5 "$4" "$1/t.%s" 2>"$5/err"; echo $? > "$5/rc"; '
                'cmp -s "$2" "$1/t.%s" && echo same > "$5/same"; '
                'ls -A "$1" > "$5/ls"'
                % (tgt_ext, fill_kb, fill_kb, tgt_ext, tgt_ext))
            for f in ("err", "rc", "same", "ls"):
                if os.path.exists(os.path.join(d, f)):
                    os.remove(os.path.join(d, f))
            subprocess.run(["unshare", "-m", "--propagation", "private", "sh",
                            "-c", script, "sh", mnt, old, self.tool, src, d],
                           env=self.env, timeout=HANG_S)
            try:
                rc = int(open(os.path.join(d, "rc")).read())
            except (OSError, ValueError):
                rc = "no result"
            counts[rc] = counts.get(rc, 0) + 1
            err = open(os.path.join(d, "err")).read() if os.path.exists(
                os.path.join(d, "err")) else ""
            left = open(os.path.join(d, "ls")).read().split() if os.path.exists(
                os.path.join(d, "ls")) else []
            left = [f for f in left if f not in ("fill", "t." + tgt_ext)]
            problems = []
            if rc != 7:
                problems.append("exit %s" % rc)
            if not os.path.exists(os.path.join(d, "same")):
                problems.append("old target changed")
            if left:
                problems.append("left %s" % left)
            if len(err.splitlines()) != 1:
                problems.append("stderr %r" % err[:200])
            rep = self.sanitizer_reports()
            if rep:
                problems.append("sanitizer: " + rep.strip().splitlines()[0][:200])
            if problems:
                self.fail("fulldisk", ".%s fill %d KiB from %s: %s" % (
                    tgt_ext, fill_kb, os.path.basename(src), "; ".join(problems)))
        if os.path.ismount(mnt):
            print("fulldisk: mount leaked out of its namespace", file=sys.stderr)
        self.figures["fulldisk"] = {"trials": n, "exit codes": counts}

    def part_race(self, budget):
        end = time.monotonic() + budget
        d = os.path.join(self.work, "race")
        os.makedirs(d)
        env = dict(self.env, PIXELGRIND_NEW_TARGET="1")
        counts = {}
        n = 0
        while time.monotonic() < end:
            n += 1
            tgt_ext = self.rng.choice(TARGETS)
            tgt = os.path.join(d, "t." + tgt_ext)
            src = self.rng.choice(list(self.seeds.values()) + [self.big])
            widths = (101, 102)
            ps = [subprocess.Popen([self.tool, "%dx0" % w, "0.5", src, tgt],
                                   env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True)
                  for w in widths]
            res = []
            for p in ps:
                _, err = p.communicate(timeout=HANG_S)
                res.append((p.returncode, err))
            rcs = tuple(r for r, _ in res)
            counts[rcs] = counts.get(rcs, 0) + 1
            problems = []
            if sorted(rcs) != [0, 6]:
                problems.append("exit codes %s %r" % (rcs, [e[:200] for _, e in res]))
            else:
                winner = widths[rcs.index(0)]
                if not valid_image(tgt):
                    problems.append("target not valid")
                elif image_width(tgt) != winner:
                    problems.append("target %d px, winner wrote %d" % (
                        image_width(tgt), winner))
                if len(res[rcs.index(6)][1].splitlines()) != 1:
                    problems.append("loser's stderr %r" % res[rcs.index(6)][1])
            left = sorted(f for f in os.listdir(d) if f != "t." + tgt_ext)
            if left:
                problems.append("left %s" % left)
            rep = self.sanitizer_reports()
            if rep:
                problems.append("sanitizer: " + rep.strip().splitlines()[0][:200])
            if problems:
                self.fail("race", ".%s from %s: %s" % (
                    tgt_ext, os.path.basename(src), "; ".join(problems)), [tgt])
            for f in os.listdir(d):
                os.remove(os.path.join(d, f))
        self.figures["race"] = {"trials": n, "exit codes (first, second)": counts}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bin", default="build/bin", help="folder with pixelGrind")
    ap.add_argument("--duration", type=float, default=900, help="seconds in all")
    ap.add_argument("--parts", default="mutants,kills,fulldisk,race")
    ap.add_argument("--keep", help="folder for failing inputs")
    ap.add_argument("--asan", action="store_true",
                    help="a sanitizer build: any report is a failure")
    ap.add_argument("--seed", type=int, default=int(time.time()))
    opts = ap.parse_args()
    s = Stress(opts)
    share = {"mutants": 60, "kills": 15, "fulldisk": 10, "race": 15}
    parts = [p for p in opts.parts.split(",") if p]
    total = sum(share[p] for p in parts)
    print("seed %d, work folder %s" % (opts.seed, s.work), flush=True)
    s.make_seeds()
    print("seeds: %s" % ", ".join(sorted(s.seeds)), flush=True)
    t0 = time.monotonic()
    for p in parts:
        t = time.monotonic()
        getattr(s, "part_" + p)(opts.duration * share[p] / total)
        s.figures[p]["seconds"] = round(time.monotonic() - t, 1)
        s.figures[p]["load"] = os.getloadavg()[0]
        print("%s: %s" % (p, s.figures[p]), flush=True)
    print("total %.0f s, %d failures" % (time.monotonic() - t0, len(s.failures)))
    if s.failures:
        with open(os.path.join(s.keep, "failures.txt"), "w") as f:
            f.write("\n".join(s.failures) + "\n")
        print("failing inputs and failures.txt in %s" % s.keep)
        for f in os.listdir(s.work):
            if os.path.join(s.work, f) != s.keep:
                shutil.rmtree(os.path.join(s.work, f), ignore_errors=True)
    else:
        shutil.rmtree(s.work, ignore_errors=True)
    return 1 if s.failures else 0


if __name__ == "__main__":
    sys.exit(main())
