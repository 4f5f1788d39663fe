"""Black-box tests of pixelGrind's general (libvips) path: every output
format the README lists, target names that libvips would read as options,
transparency and animation through GIF, EXIF and CMYK from TIFF, cut data,
and the one-line report when libraries would talk.

Shares its helpers with test_pixelgrind.py; results are read back with
ImageMagick, or for formats it cannot read with the tool itself into PNG."""

import json
import os
import shutil
import struct
import subprocess
import unittest

from test_pixelgrind import (EXIT_OK, EXIT_SOURCE, EXIT_TYPE, SRGB_BLUE,
                             SRGB_GREEN, SRGB_RED, TOOL, Tool, icc_from_tags,
                             identify, magick, psnr, rgb_profile, s15,
                             tiff_structure)

# Every target type the README lists: extension, whether it keeps alpha,
# whether ImageMagick here reads it back, the PSNR its compression allows.
FORMATS = [
    (".jpg", False, True, 30), (".jpeg", False, True, 30),
    (".jpe", False, True, 30), (".jfif", False, True, 30),
    (".png", True, True, 40), (".webp", True, True, 30),
    (".tif", True, True, 40), (".tiff", True, True, 40),
    (".gif", True, True, 25), (".bmp", True, True, 40),
    (".heic", True, True, 28), (".heif", True, True, 28),
    (".avif", True, True, 28), (".jxl", True, False, 30),
    (".jp2", True, True, 30), (".hdr", False, True, 25),
]


def rgba(path, size=None):
    """The RGBA bytes of every frame, coalesced, optionally resized."""
    args = [path, "-coalesce"]
    if size:
        args += ["-resize", size + "!"]
    return magick(*args, "-alpha", "on", "-depth", "8", "rgba:-")


def compare_rgba(got, want):
    """(share of pixels whose alpha agrees on either side of half, PSNR of
    the colour of pixels opaque in both)."""
    agree, ga, wa = 0, [], []
    n = len(want) // 4
    for i in range(n):
        a, b = got[4 * i + 3], want[4 * i + 3]
        if (a >= 128) == (b >= 128):
            agree += 1
        if a >= 250 and b >= 250:
            ga += got[4 * i:4 * i + 3]
            wa += want[4 * i:4 * i + 3]
    return agree / n, psnr(bytes(ga), bytes(wa)) if ga else 99.0


def gif_blocks(data):
    """(disposal methods, frames with a local colour table) of a GIF."""
    at = 13 + (3 << ((data[10] & 7) + 1) if data[10] & 0x80 else 0)
    disposal, local = [], 0
    while at < len(data) and data[at] != 0x3B:
        kind = data[at]
        if kind == 0x21:
            if data[at + 1] == 0xF9:
                disposal.append((data[at + 3] >> 2) & 7)
            at += 2
        else:
            flags = data[at + 9]
            if flags & 0x80:
                local += 1
            at += 10 + (3 << ((flags & 7) + 1) if flags & 0x80 else 0) + 1
        while data[at]:
            at += data[at] + 1
        at += 1
    return disposal, local


def cmyk_profile(intent):
    """A CMYK printer profile (version 2) whose perceptual table maps ink
    to lightness 100..0 and whose colorimetric table to 100..20, so that
    black comes out black in the first intent and dark grey in the other;
    `intent` is the one its header names."""
    def lut(darkest):
        # lut8: 4 inputs, 3 outputs (Lab), 2 grid points, identity curves;
        # lightness follows K alone, a and b stay neutral.
        body = b"mft1\0\0\0\0" + bytes([4, 3, 2, 0])
        body += b"".join(s15(v) for v in (1, 0, 0, 0, 1, 0, 0, 0, 1))
        body += bytes(range(256)) * 4
        for index in range(16):
            k = index & 1
            lightness = 100 - k * (100 - darkest)
            body += bytes([round(lightness * 255 / 100), 128, 128])
        return body + bytes(range(256)) * 3

    desc = b"desc\0\0\0\0" + struct.pack(">I", 8) + b"pg cmyk\0" + (
        b"\0" * 8 + b"\0\0\0" + b"\0" * 67)
    tags = [(b"desc", desc), (b"cprt", b"text\0\0\0\0none\0"),
            (b"wtpt", b"XYZ \0\0\0\0" + s15(0.9642) + s15(1.0) + s15(0.8249)),
            (b"A2B0", lut(0)), (b"A2B1", lut(20)), (b"A2B2", lut(0))]
    return icc_from_tags(b"prtr", b"CMYK", b"Lab ", tags, intent)


class OutputFormats(Tool):
    def source(self):
        """Red, lime / blue, transparent quadrants, 80x60, as RGBA PNG."""
        src = self.path("src.png")
        magick("-size", "40x30", "xc:red", "xc:lime", "+append", "(",
               "-size", "40x30", "xc:blue", "xc:none", "+append", ")",
               "-append", "PNG32:" + src)
        return src

    def read_back(self, out):
        """RGBA of an output, through the tool into PNG where ImageMagick
        cannot read the format."""
        png = self.path("back.png")
        rc, err = self.run_tool("40x30", "0", out, png)
        self.assertEqual(rc, EXIT_OK, err)
        return rgba(png)

    def test_every_listed_format_is_written_with_its_colours(self):
        src = self.source()
        for ext, alpha, magick_reads, floor in FORMATS:
            with self.subTest(target=ext):
                out = self.path("out" + ext)
                rc, err = self.run_tool("40x0", "0", src, out)
                self.assertEqual(rc, EXIT_OK, err)
                self.assertEqual(err, "")
                if magick_reads:
                    self.assertEqual(identify(out + "[0]", "%w %h"), "40 30")
                got = self.read_back(out)
                px = {name: got[4 * (y * 40 + x):4 * (y * 40 + x) + 4]
                      for name, (x, y) in (("red", (8, 6)),
                                           ("lime", (30, 6)),
                                           ("blue", (8, 22)),
                                           ("hole", (32, 24)))}
                tol = 40 if floor < 35 else 8
                for name, colour in (("red", (255, 0, 0)),
                                     ("lime", (0, 255, 0)),
                                     ("blue", (0, 0, 255))):
                    self.assertTrue(all(abs(a - b) <= tol for a, b in zip(
                        px[name][:3], colour)), (name, tuple(px[name])))
                    self.assertGreater(px[name][3], 250, name)
                if alpha:
                    self.assertLess(px["hole"][3], 8, tuple(px["hole"]))
                elif ext != ".hdr":  # JPEG: flattened onto white
                    self.assertTrue(min(px["hole"][:3]) > 240,
                                    tuple(px["hole"]))

    def test_grey_alpha_and_rgba_to_every_alpha_format(self):
        """Grey+alpha and RGBA reach the savers that go by the colour space
        (JPEG XL refused them, GIF scrambled them) intact."""
        grey = self.path("grey.png")
        magick("-size", "40x30", "xc:gray40", "(", "-size", "40x30",
               "xc:none", ")", "+append", "-colorspace", "Gray",
               "-define", "png:color-type=4", grey)
        for ext, alpha, _, _ in FORMATS:
            if not alpha:
                continue
            with self.subTest(target=ext):
                out = self.path("g" + ext)
                rc, err = self.run_tool("40x0", "0", grey, out)
                self.assertEqual(rc, EXIT_OK, err)
                self.assertEqual(err, "")
                got = self.read_back(out)
                left, right = got[4 * (7 * 40 + 5):][:4], got[4 * (
                    7 * 40 + 35):][:4]
                self.assertTrue(all(abs(c - 102) <= 12 for c in left[:3]),
                                tuple(left))
                self.assertGreater(left[3], 250)
                self.assertLess(right[3], 8, tuple(right))

    def test_names_are_never_options(self):
        """libvips reads "[...]" after a name as options of its saver, and
        the tool once passed it the target's extension with them: a
        profile=<file> embedded any file the tool could read."""
        src = self.source()
        self.write("secret", b"SECRET" * 100)

        def run(name):
            # From the folder, where a relative profile= would be found.
            p = subprocess.run([TOOL, "20x0", "0", src, name], cwd=self.dir,
                               stdin=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
            return p.returncode, p.stderr.decode(errors="replace")

        # Names with brackets, colons and percent signs before the
        # extension are plain names, written as asked with default options.
        for ext, _, magick_reads, _ in FORMATS:
            for stem in ("a[profile=secret]", "b[compression=jpeg,Q=1]",
                         "c:d", "e%d%s%n", "f[Q=1]:%s"):
                name = stem + ext
                with self.subTest(name=name):
                    before = set(os.listdir(self.dir))
                    rc, err = run(name)
                    self.assertEqual(rc, EXIT_OK, err)
                    self.assertEqual(set(os.listdir(self.dir)) - before,
                                     {name})
                    self.assertNotIn(b"SECRET", self.read(name))
                    check = self.path("check" + ext)
                    shutil.copy(self.path(name), check)
                    if magick_reads:
                        self.assertEqual(identify(check + "[0]", "%w %h"),
                                         "20 15")
                    if ext in (".tif", ".tiff"):
                        self.assertEqual(identify(check, "%C"), "None")
                    os.remove(self.path(name))
                    os.remove(check)
        # An extension followed by options is no extension the tool knows.
        for name in ("g.tif[profile=secret]", "h.tif[compression=jpeg]",
                     "i.webp[Q=1]", "j.gif:x", "k.heif%d", "l.jxl[]",
                     "m.avif "):
            with self.subTest(name=name):
                before = sorted(os.listdir(self.dir))
                rc, err = run(name)
                self.assertEqual(rc, EXIT_TYPE, err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertEqual(sorted(os.listdir(self.dir)), before)


class GifTransparency(Tool):
    def check_frames(self, src, out, size, frames):
        """Each frame of out against src's, resized by ImageMagick."""
        if out.endswith(".webp"):
            # ImageMagick 6 reads the first frames of an animated WebP
            # without their alpha: back through the tool's own GIF, which
            # the other rows hold to ImageMagick's reading.
            rc, err = self.run_tool(size, "0", out, out + ".gif")
            self.assertEqual(rc, EXIT_OK, err)
            out += ".gif"
        got, want = rgba(out), rgba(src, size)
        self.assertEqual(len(got), len(want))
        step = len(want) // frames
        for f in range(frames):
            agree, score = compare_rgba(got[f * step:(f + 1) * step],
                                        want[f * step:(f + 1) * step])
            self.assertGreater(agree, 0.95, (f, agree, score))
            self.assertGreater(score, 24, (f, agree, score))

    def test_still_images_with_alpha_to_gif_and_back(self):
        # The gradient: every pixel opaque, colours in order.
        grad = self.path("grad.png")
        magick("-size", "200x100", "gradient:red-blue", "-depth", "8",
               "-alpha", "set", "PNG32:" + grad)
        hole = self.path("hole.png")
        magick("-size", "120x80", "gradient:yellow-navy", "-fill", "none",
               "-draw", "circle 60,40 60,10", "-alpha", "set",
               "PNG32:" + hole)
        hole_gif = self.path("hole.gif")
        magick(hole, hole_gif)
        cases = [(grad, "grad.gif", "100x50"), (hole, "hole-out.gif", "60x40"),
                 (hole_gif, "gif-gif.gif", "240x160"),
                 (hole_gif, "gif.png", "60x40"),
                 (hole_gif, "gif.webp", "60x40")]
        for src, target, size in cases:
            with self.subTest(source=os.path.basename(src), target=target):
                out = self.path(target)
                rc, err = self.run_tool(size, "0", src, out)
                self.assertEqual(rc, EXIT_OK, err)
                self.check_frames(src, out, size, 1)

    def test_animations_with_transparency_disposal_and_local_palettes(self):
        """Frames that cover part of the canvas, each in colours of its
        own, under every disposal method, through GIF and WebP both ways."""
        sources = {}
        for dispose in ("None", "Background", "Previous"):
            src = self.path(f"anim-{dispose}.gif")
            magick("-dispose", dispose, "-delay", "10", "-size", "48x32",
                   "xc:none", "-fill", "red", "-draw", "rectangle 0,0 15,15",
                   "(", "-size", "48x32", "gradient:lime-navy", "-alpha",
                   "set", "-region", "33x17+8+8", "-alpha", "transparent",
                   "+region", ")",
                   "(", "-size", "48x32", "xc:none", "-fill", "orange",
                   "-draw", "circle 34,20 34,10", ")", "-loop", "0", src)
            disposal, local = gif_blocks(self.read(os.path.basename(src)))
            code = {"None": 1, "Background": 2, "Previous": 3}[dispose]
            self.assertIn(code, disposal)
            sources[dispose] = src
        self.assertGreater(gif_blocks(self.read(
            "anim-None.gif"))[1], 0, "no frame has a palette of its own")
        # An animated WebP with alpha as a source as well, compared with the
        # GIF it was made from (ImageMagick reads its first frame opaque).
        webp = self.path("anim.webp")
        magick(sources["None"], "-coalesce", "-define", "webp:lossless=true",
               webp)
        sources["webp"] = webp
        reference = dict(sources, webp=sources["None"])
        for name, src in sources.items():
            for target, size in (("gif", "96x64"), ("gif", "24x16"),
                                 ("webp", "96x64")):
                if name == "webp" and target == "webp":
                    continue
                with self.subTest(source=name, target=target, size=size):
                    out = self.path(f"{name}-{size}.{target}")
                    rc, err = self.run_tool(size, "0", src, out)
                    self.assertEqual(rc, EXIT_OK, err)
                    self.assertEqual(identify(out, "%n;").count(";"), 3)
                    self.check_frames(reference[name], out, size, 3)


def grey_tiff(width, height, claimed, data):
    """An 8-bit grey TIFF with its directory first and one strip that
    claims `claimed` bytes at offset 128, holding `data`."""
    entries = [(256, 4, width), (257, 4, height), (258, 3, 8), (259, 3, 1),
               (262, 3, 1), (273, 4, 128), (277, 3, 1), (278, 4, height),
               (279, 4, claimed)]
    ifd = struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        ifd += struct.pack("<HHI", tag, kind, 1)
        ifd += (struct.pack("<HH", value, 0) if kind == 3 else
                struct.pack("<I", value))
    ifd += struct.pack("<I", 0)
    head = b"II*\0" + struct.pack("<I", 8) + ifd
    return head + b"\0" * (128 - len(head)) + data


class TiffLayouts(Tool):
    def test_every_layout_gives_the_pixels_it_holds(self):
        """Strips and tiles (partial ones at the edges), samples interleaved
        and in planes, 8 and 16 bits, grey and colour with and without
        alpha, every compression: the same pixels back at the same size,
        whether libtiff reads them directly or libvips does."""
        rgba_png = self.path("rgba.png")
        magick("-size", "72x40", "-seed", "4", "plasma:", "-alpha", "set",
               "-channel", "A", "-fx", "0.2+0.8*i/w", "+channel", "-depth",
               "8", rgba_png)
        bases = {"rgba": rgba_png}
        for name, options in (("rgb", ["-alpha", "off"]),
                              ("greya", ["-colorspace", "gray"]),
                              ("grey", ["-colorspace", "gray", "-alpha",
                                        "off"])):
            bases[name] = self.path(name + ".png")
            magick(rgba_png, *options, "-depth", "8", bases[name])
        strips = ["-define", "tiff:rows-per-strip=3"]
        tiles = ["-define", "tiff:tile-geometry=32x16"]
        bits8, bits16 = ["-depth", "8"], ["-depth", "16"]
        cases = [
            # name, source, ImageMagick options, least PSNR
            ("rgb-lzw", "rgb", bits8 + strips + ["-compress", "lzw"], 99),
            ("rgb16-zip", "rgb", bits16 + strips + ["-compress", "zip"], 99),
            ("rgb-one-strip", "rgb", bits8 + ["-compress", "none"], 99),
            ("rgb-planes", "rgb", bits8 + strips + [
                "-interlace", "plane", "-compress", "lzw"], 99),
            ("rgb-tiles", "rgb", bits8 + tiles + ["-compress", "zip"], 99),
            ("rgb16-tiled-planes", "rgb", bits16 + tiles + [
                "-interlace", "plane"], 99),
            ("rgba-lzw", "rgba", bits8 + strips + ["-compress", "lzw"], 99),
            ("rgba16-tiles", "rgba", bits16 + tiles, 99),
            ("rgba-planes", "rgba", bits8 + strips + ["-interlace", "plane"],
             99),
            ("grey", "grey", bits8 + strips, 99),
            ("grey16-tiles", "grey", bits16 + tiles, 99),
            ("grey-alpha", "greya", bits8 + strips + ["-compress", "zip"],
             99),
            ("rgb-jpeg", "rgb", bits8 + ["-compress", "jpeg", "-quality",
                                         "95"], 30),
            # Left to libvips.
            ("cmyk", "rgb", bits8 + ["-colorspace", "cmyk"], 20),
            ("palette", "rgb", ["-type", "palette"], 25),
            ("associated-alpha", "rgba", bits8 + [
                "-define", "tiff:alpha=associated"], 30),
        ]
        for name, base, options, least in cases:
            with self.subTest(layout=name):
                tif = self.path(name + ".tif")
                magick(bases[base], *options, tif)
                out = self.path(name + ".png")
                rc, err = self.run_tool("72x0", "0", tif, out)
                self.assertEqual(rc, EXIT_OK, err)
                self.assertEqual(identify(out, "%w %h"), "72 40")
                got, want = rgba(out), rgba(bases[base])
                if least == 99:
                    self.assertEqual(got, want)
                else:
                    self.assertEqual(got[3::4], want[3::4])
                    self.assertGreaterEqual(psnr(got, want), least)

    def test_orientation_and_profile_come_with_the_pixels(self):
        src = self.path("src.png")
        magick("-size", "60x40", "-seed", "5", "plasma:", src)
        profile = rgb_profile(SRGB_RED, SRGB_GREEN, SRGB_BLUE, b"pg tiff")
        self.write("p.icc", profile)
        tif = self.path("o.tif")
        magick(src, "-profile", self.path("p.icc"), "-orient", "RightTop",
               "-compress", "lzw", tif)
        out = self.path("o.png")
        rc, err = self.run_tool("30x0", "0", tif, out)
        self.assertEqual(rc, EXIT_OK, err)
        # Stored 60x40, shown turned a quarter: 30 wide, 45 high.
        self.assertEqual(identify(out, "%w %h"), "30 45")
        self.assertEqual(magick(out, "icc:-"), profile)


class CutData(Tool):
    def test_cut_and_broken_files_fail_with_a_reason_of_their_own(self):
        still = self.path("still.gif")
        magick("-size", "160x120", "plasma:fractal", "-seed", "1", still)
        anim = self.path("anim.gif")
        magick("-delay", "10", "-size", "60x40", "-seed", "2",
               "plasma:", "plasma:", "plasma:", "plasma:", "plasma:",
               "plasma:", "plasma:", "plasma:", "-loop", "0", anim)
        tif = self.path("t.tif")
        magick(still, tif)
        lzw = self.path("lzw.tif")
        magick(still, "-compress", "lzw", lzw)
        bmp = self.path("b.bmp")
        magick(still, bmp)
        data = {n: self.read(n) for n in ("still.gif", "anim.gif", "t.tif",
                                          "lzw.tif", "b.bmp")}
        magick(still, "-define", "tiff:tile-geometry=32x32", "-compress",
               "zip", self.path("tiles.tif"))
        tiles = self.read("tiles.tif")
        bad_header = bytearray(data["b.bmp"])
        bad_header[14:18] = struct.pack("<I", 0x99)
        cases = [
            # name, bytes, text in the reason
            ("cut.gif", data["still.gif"][:len(data["still.gif"]) // 2],
             "truncated GIF"),
            ("half.gif", data["anim.gif"][:len(data["anim.gif"]) // 2],
             "truncated GIF"),
            ("lzwcut.gif", data["anim.gif"][:-40], "truncated GIF"),
            ("cut.tif", data["t.tif"][:len(data["t.tif"]) // 2],
             "truncated or corrupt TIFF"),
            ("cut-lzw.tif", data["lzw.tif"][:len(data["lzw.tif"]) // 2],
             "truncated or corrupt TIFF"),
            ("cut-tiles.tif", tiles[:len(tiles) * 3 // 4],
             "truncated or corrupt TIFF"),
            ("lying-strip.tif", grey_tiff(64, 64, 4096, b"\x80" * 100),
             "truncated or corrupt TIFF"),
            # 400 megapixels claimed by a file of a few hundred bytes.
            ("lying-size.tif", grey_tiff(20000, 20000, 400000000,
                                         b"\x80" * 100),
             "truncated or corrupt TIFF"),
            ("header.bmp", data["b.bmp"][:60], "BMP data"),
            ("half.bmp", data["b.bmp"][:len(data["b.bmp"]) // 2],
             "BMP data"),
            ("bad.bmp", bytes(bad_header), "BMP data"),
        ]
        # A cut and bit-flipped AVIF: the AV1 decoder gives up on it.
        with open(os.path.join(os.path.dirname(__file__), "..", "data",
                               "pixelgrind-broken", "cut-flipped.avif"),
                  "rb") as f:
            cases.append(("broken.avif", f.read(), "Decoder plugin"))
        for name, body, reason in cases:
            with self.subTest(source=name):
                src = self.write(name, body)
                for target in ("o.png", "o.gif"):
                    before = sorted(os.listdir(self.dir))
                    rc, err = self.run_tool("40x0", "0", src,
                                            self.path(target))
                    self.assertEqual(rc, EXIT_SOURCE, err)
                    self.assertEqual(sorted(os.listdir(self.dir)), before)
                    self.assertRegex(
                        err, r"^pixelGrind: [^\n]*" + name + ": [^\n]*" +
                        reason + r"[^\n]*\n$")
                    self.assertNotIn("magick", err.lower())
        # The whole files still pass, a GIF without its trailer too.
        self.write("no-trailer.gif", data["anim.gif"][:-1])
        for name in ("still.gif", "anim.gif", "no-trailer.gif", "t.tif",
                     "b.bmp"):
            with self.subTest(whole=name):
                rc, err = self.run_tool("40x0", "0", self.path(name),
                                        self.path("o.gif"))
                self.assertEqual(rc, EXIT_OK, err)


class OneLineReport(Tool):
    def test_libraries_print_nothing_of_their_own(self):
        src = self.path("src.png")
        magick("-size", "300x200", "-seed", "3", "plasma:", src)
        jxl = self.path("ok.jxl")
        rc, err = self.run_tool("300x0", "0", src, jxl)
        self.assertEqual(rc, EXIT_OK, err)
        good = self.read("ok.jxl")
        broken = bytearray(good)
        for i in range(100, min(400, len(broken)), 7):
            broken[i] ^= 0x55
        cases = [
            # libjxl's trace lines
            ("cut.jxl", good[:len(good) // 2], EXIT_SOURCE),
            ("broken.jxl", bytes(broken), EXIT_SOURCE),
            # GLib's warning about a width out of range
            ("wide.ppm", b"P6\n99999999999 2\n255\n" + b"\0" * 12, None),
            ("short.ppm", b"P6\n10 10\n255\n" + b"\0" * 20, EXIT_SOURCE),
        ]
        for name, body, code in cases:
            with self.subTest(source=name):
                path = self.write(name, body)
                rc, err = self.run_tool("20x0", "0", path,
                                        self.path("o.png"))
                if code is not None:
                    self.assertEqual(rc, code, err)
                if rc == EXIT_OK:
                    self.assertEqual(err, "")
                else:
                    self.assertRegex(err, r"^pixelGrind: [^\n]*" + name +
                                     r": [^\n]+\n$")


@unittest.skipUnless(shutil.which("exiftool"), "exiftool is not installed")
class TiffSources(Tool):
    def test_the_exif_of_a_tiff_reaches_every_target(self):
        exif = tiff_structure(
            {0x010F: (2, b"pgcam"), 0x0110: (2, b"pg model"),
             0x0112: (3, [1]), 0x0132: (2, b"2021:02:03 04:05:06")},
            [(0x8769, {0x9003: (2, b"2020:01:02 03:04:05"),
                       0x829A: (5, [(1, 125)])}),
             (0x8825, {0x0001: (2, b"N"),
                       0x0002: (5, [(48, 1), (30, 1), (0, 1)])})])
        jpg = self.path("cam.jpg")
        magick("-size", "60x40", "xc:orange", jpg)
        data = self.read("cam.jpg")
        payload = b"Exif\0\0" + exif
        self.write("cam.jpg", data[:2] + b"\xff\xe1" + struct.pack(
            ">H", len(payload) + 2) + payload + data[2:])
        for order, extra in (("little", []), ("big", ["-endian", "MSB"])):
            tif = self.path(f"{order}.tif")
            magick(jpg, *extra, tif)
            subprocess.run(["exiftool", "-q", "-overwrite_original",
                            "-tagsFromFile", jpg, "-exif:all", tif],
                           check=True)
            for ext in (".jpg", ".png", ".webp", ".tif", ".jxl", ".heic",
                        ".avif"):
                with self.subTest(order=order, target=ext):
                    out = self.path("out" + ext)
                    rc, err = self.run_tool("30x0", "0", tif, out)
                    self.assertEqual(rc, EXIT_OK, err)
                    tags = json.loads(subprocess.run(
                        ["exiftool", "-j", "-n", "-Make", "-Model",
                         "-DateTimeOriginal", "-GPSLatitude",
                         "-ExposureTime", out], check=True,
                        stdout=subprocess.PIPE).stdout)[0]
                    self.assertEqual(tags.get("Make"), "pgcam", tags)
                    self.assertEqual(tags.get("Model"), "pg model", tags)
                    self.assertEqual(tags.get("DateTimeOriginal"),
                                     "2020:01:02 03:04:05", tags)
                    self.assertAlmostEqual(tags.get("GPSLatitude"), 48.5)
                    self.assertAlmostEqual(tags.get("ExposureTime"), 0.008)

    def test_cmyk_tiff_and_jpeg_agree_in_the_profiles_own_intent(self):
        """The same CMYK pixels and profile from a JPEG and from a TIFF give
        the same colours, in the intent the profile's header names: black
        ink is black in the perceptual table, dark grey (lightness 20) in
        the colorimetric one."""
        base = self.path("base.png")
        # Black, 50% grey and white bands; -colorspace CMYK puts them in K.
        magick("-size", "30x24", "xc:black", "xc:gray50", "xc:white",
               "+append", base)
        outs = {}
        for intent, black in ((0, 0), (1, 48)):
            self.write(f"p{intent}.icc", cmyk_profile(intent))
            for kind, extra in (("jpg", ["-quality", "100"]), ("tif", [])):
                src = self.path(f"c{intent}.{kind}")
                magick(base, "-colorspace", "CMYK", "-profile",
                       self.path(f"p{intent}.icc"), *extra, src)
                self.assertEqual(identify(src, "%[colorspace]"), "CMYK")
                with self.subTest(intent=intent, source=kind):
                    out = self.path(f"c{intent}-{kind}.png")
                    rc, err = self.run_tool("45x12", "0", src, out)
                    self.assertEqual(rc, EXIT_OK, err)
                    got = magick(out, "-depth", "8", "rgb:-")
                    outs[intent, kind] = got
                    centre = got[3 * (6 * 45 + 7):][:3]
                    self.assertTrue(all(abs(c - black) <= 6 for c in centre),
                                    tuple(centre))
            with self.subTest(intent=intent, sources_agree=True):
                self.assertGreater(psnr(outs[intent, "jpg"],
                                        outs[intent, "tif"]), 40)


if __name__ == "__main__":
    unittest.main()
