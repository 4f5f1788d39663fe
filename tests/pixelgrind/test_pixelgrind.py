"""Black-box tests of the resizer tool build/bin/pixelGrind.

Fixtures are made here with ImageMagick (`convert`) or by hand where the
bytes matter (EXIF blocks, hostile headers); results are read back with
ImageMagick, an independent decoder."""

import json
import math
import os
import shutil
import stat
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import zlib

BIN_DIR = os.environ.get("MQ_BIN_DIR", os.path.join(
    os.path.dirname(__file__), "..", "..", "build-test", "bin"))
TOOL = os.path.abspath(os.path.join(BIN_DIR, "pixelGrind"))

EXIT_OK, EXIT_ARGS, EXIT_SOURCE, EXIT_TYPE, EXIT_WRITE = 0, 2, 3, 4, 5
EXIT_TAKEN, EXIT_FULL = 6, 7


def magick(*args, **kw):
    return subprocess.run(["convert", *args], check=True,
                          stdout=subprocess.PIPE, **kw).stdout


def identify(path, fmt):
    return subprocess.run(["identify", "-format", fmt, path], check=True,
                          stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout.decode()


def pixels(path, frame=0):
    """(width, height, RGB bytes) of an image, decoded by ImageMagick."""
    w, h = map(int, identify(f"{path}[{frame}]", "%w %h").split())
    data = magick(f"{path}[{frame}]", "-depth", "8", "rgb:-")
    return w, h, data


def rgb_at(img, x, y):
    w, _, data = img
    i = (y * w + x) * 3
    return tuple(data[i:i + 3])


def near(a, b, tol=12):
    return all(abs(p - q) <= tol for p, q in zip(a, b))


def tiff_exif(orientation, artist=b"pgtest\0"):
    """A little-endian EXIF block: IFD0 with Orientation and Artist."""
    entries = 2
    ifd_len = 2 + 12 * entries + 4
    artist_at = 8 + ifd_len
    out = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", entries)
    out += struct.pack("<HHIHH", 0x0112, 3, 1, orientation, 0)
    out += struct.pack("<HHII", 0x013B, 2, len(artist), artist_at)
    out += struct.pack("<I", 0) + artist
    return out


def tiff_exif_sized(orientation, width, height, big_endian=False):
    """EXIF with Orientation in IFD0 and an Exif directory holding the pixel
    size: PixelXDimension as a LONG, PixelYDimension as a SHORT."""
    e = ">" if big_endian else "<"
    exif_at = 8 + 2 + 12 * 2 + 4
    out = (b"MM\0*" if big_endian else b"II*\0") + struct.pack(e + "I", 8)
    out += struct.pack(e + "H", 2)
    out += struct.pack(e + "HHI", 0x0112, 3, 1) + struct.pack(
        e + "HH", orientation, 0)
    out += struct.pack(e + "HHII", 0x8769, 4, 1, exif_at)
    out += struct.pack(e + "I", 0)
    out += struct.pack(e + "H", 2)
    out += struct.pack(e + "HHII", 0xA002, 4, 1, width)
    out += struct.pack(e + "HHI", 0xA003, 3, 1) + struct.pack(
        e + "HH", height, 0)
    out += struct.pack(e + "I", 0)
    return out


def with_jpeg_exif(jpeg, tiff):
    payload = b"Exif\0\0" + tiff
    segment = b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload
    return jpeg[:2] + segment + jpeg[2:]


def png_chunk(kind, body):
    return (struct.pack(">I", len(body)) + kind + body +
            struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff))


def png_chunks(png):
    """{chunk type: body} of a PNG file (the first of each type)."""
    out, at = {}, 8
    while at + 8 <= len(png):
        n, kind = struct.unpack(">I4s", png[at:at + 8])
        out.setdefault(kind, png[at + 8:at + 8 + n])
        at += 12 + n
    return out


def webp_chunks(webp):
    """{chunk id: body} of a WebP file."""
    out, at = {}, 12
    while at + 8 <= len(webp):
        kind, n = struct.unpack("<4sI", webp[at:at + 8])
        out.setdefault(kind, webp[at + 8:at + 8 + n])
        at += 8 + n + (n & 1)
    return out


def with_png_chunk(png, kind, body):
    """Inserts a chunk right after IHDR."""
    ihdr_end = 8 + 8 + 13 + 4
    return png[:ihdr_end] + png_chunk(kind, body) + png[ihdr_end:]


def icc_profile(colour_space=b"RGB "):
    """A small structurally valid ICC profile with one text tag."""
    text = b"text\0\0\0\0pgtest profile\0"
    text += b"\0" * (-len(text) % 4)
    tag_table = struct.pack(">I", 1) + b"cprt" + struct.pack(
        ">II", 128 + 4 + 12, len(text))
    size = 128 + len(tag_table) + len(text)
    header = struct.pack(">I", size) + b"\0\0\0\0" + bytes([2, 0x10, 0, 0])
    header += b"mntr" + colour_space + b"XYZ " + b"\0" * 12 + b"acsp"
    header += b"\0" * 24 + struct.pack(">I", 0)
    header += struct.pack(">iii", 0xF6D6, 0x10000, 0xD32D)
    header += b"\0" * (128 - len(header))
    return header + tag_table + text


def tiff_structure(ifd0, subs=(), big_endian=False):
    """EXIF in TIFF form. Directories are {tag: (type, values)}: type 2
    takes bytes, 5 (RATIONAL) pairs, others integers; subs are (pointer
    tag, directory) pairs linked from IFD0 (0x8769 Exif, 0x8825 GPS)."""
    e = ">" if big_endian else "<"
    out = bytearray((b"MM\0*" if big_endian else b"II*\0") + b"\0" * 4)

    def encode(kind, values):
        if kind == 2:
            return values + b"\0", len(values) + 1
        if kind == 5:
            return b"".join(struct.pack(e + "II", *v) for v in values), len(
                values)
        f = {1: "B", 3: "H", 4: "I"}[kind]
        return b"".join(struct.pack(e + f, v) for v in values), len(values)

    def write(entries):
        if len(out) % 2:
            out.append(0)
        at = len(out)
        out.extend(b"\0" * (2 + 12 * len(entries) + 4))
        struct.pack_into(e + "H", out, at, len(entries))
        for i, (tag, (kind, values)) in enumerate(sorted(entries.items())):
            data, count = encode(kind, values)
            pos = at + 2 + 12 * i
            struct.pack_into(e + "HHI", out, pos, tag, kind, count)
            if len(data) <= 4:
                out[pos + 8:pos + 8 + len(data)] = data
            else:
                if len(out) % 2:
                    out.append(0)
                struct.pack_into(e + "I", out, pos + 8, len(out))
                out.extend(data)
        return at

    first = dict(ifd0)
    for tag, entries in subs:
        first[tag] = (4, [write(entries)])
    struct.pack_into(e + "I", out, 4, write(first))
    return bytes(out)


# sRGB's colorants adapted to D50, as ICC profiles hold them.
SRGB_RED = (0.4360747, 0.2225045, 0.0139322)
SRGB_GREEN = (0.3850649, 0.7168786, 0.0971045)
SRGB_BLUE = (0.1430804, 0.0606169, 0.7141733)


def s15(v):
    """An ICC s15Fixed16Number."""
    return struct.pack(">i", round(v * 65536))


def icc_from_tags(device_class, colour_space, pcs, tags, intent=0):
    """A version 2 ICC profile holding tags, (signature, data) pairs, each
    padded to four bytes; its header names the rendering intent and D50."""
    table = struct.pack(">I", len(tags))
    body = b""
    at = 128 + 4 + 12 * len(tags)
    for sig, data in tags:
        data += b"\0" * (-len(data) % 4)
        table += sig + struct.pack(">II", at + len(body), len(data))
        body += data
    size = 128 + len(table) + len(body)
    header = struct.pack(">I", size) + b"\0" * 4 + bytes([2, 0x10, 0, 0])
    header += device_class + colour_space + pcs + b"\0" * 12 + b"acsp"
    header += b"\0" * 24 + struct.pack(">I", intent)
    header += s15(0.9642) + s15(1.0) + s15(0.8249)
    header += b"\0" * (128 - len(header))
    return header + table + body


def rgb_profile(red, green, blue, name=b"pgtest rgb"):
    """A matrix/TRC RGB display profile (version 2) with these colorants
    and sRGB's tone curve, so that one with sRGB's colorants in another
    order describes sRGB with its channels swapped."""
    def xyz(v):
        return b"XYZ \0\0\0\0" + b"".join(s15(c) for c in v)

    def srgb_curve(x):
        return x / 12.92 if x <= 0.04045 else ((x + 0.055) / 1.055) ** 2.4

    curve = b"curv\0\0\0\0" + struct.pack(">I", 1024) + b"".join(
        struct.pack(">H", round(65535 * srgb_curve(i / 1023)))
        for i in range(1024))
    desc = (b"desc\0\0\0\0" + struct.pack(">I", len(name) + 1) + name +
            b"\0" + b"\0" * 8 + b"\0\0\0" + b"\0" * 67)
    text = b"text\0\0\0\0no copyright\0"
    tags = [(b"desc", desc), (b"cprt", text),
            (b"wtpt", xyz((0.9642, 1.0, 0.8249))), (b"rXYZ", xyz(red)),
            (b"gXYZ", xyz(green)), (b"bXYZ", xyz(blue)), (b"rTRC", curve),
            (b"gTRC", curve), (b"bTRC", curve)]
    return icc_from_tags(b"mntr", b"RGB ", b"XYZ ", tags)


def psnr(a, b):
    """Peak signal-to-noise ratio of two equally long byte strings, in dB."""
    se = sum((x - y) * (x - y) for x, y in zip(a, b))
    return 99.0 if se == 0 else 10 * math.log10(255 * 255 * len(a) / se)


def swap_red_green(rgb):
    out = bytearray(rgb)
    out[0::3], out[1::3] = rgb[1::3], rgb[0::3]
    return bytes(out)


def webp_frames(webp):
    """Durations in ms of the frames of an animated WebP file."""
    out, at = [], 12
    while at + 8 <= len(webp):
        kind, n = struct.unpack("<4sI", webp[at:at + 8])
        if kind == b"ANMF":
            body = webp[at + 8:at + 24]
            out.append(body[12] | body[13] << 8 | body[14] << 16)
        at += 8 + n + (n & 1)
    return out


class Tool(unittest.TestCase):
    def setUp(self):
        if not os.access(TOOL, os.X_OK):
            self.skipTest("pixelGrind is not built")
        self.dir = tempfile.mkdtemp(prefix="mq-pixelgrind-")

    def tearDown(self):
        for root, dirs, _ in os.walk(self.dir):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        os.chmod(self.dir, 0o755)
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_tool(self, *args, timeout=60, env=None, prefix=()):
        p = subprocess.run([*prefix, TOOL, *args], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=timeout,
                           env=None if env is None else {**os.environ, **env})
        return p.returncode, p.stderr.decode(errors="replace")

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def quadrants(self, name, w=60, h=40):
        """Red, lime / blue, yellow quadrants, stored w x h."""
        out = self.path(name)
        magick("-size", f"{w // 2}x{h // 2}", "xc:red", "xc:lime",
               "+append", "(", "-size", f"{w // 2}x{h // 2}", "xc:blue",
               "xc:yellow", "+append", ")", "-append", "-quality", "95",
               out)
        return out


class Sizes(Tool):
    def test_sizes_types_and_formats(self):
        jpg = self.path("src.jpg")
        magick("-size", "300x200", "gradient:orange-navy", "-quality", "92",
               jpg)
        png = self.path("src.png")
        magick(jpg, png)
        webp = self.path("src.webp")
        magick(jpg, webp)
        tif = self.path("src.tif")
        magick(jpg, tif)
        gif = self.path("src.gif")
        magick(jpg, gif)
        bmp = self.path("src.bmp")
        magick(jpg, bmp)
        cases = [
            # source, size, target, width, height, type
            (jpg, "150x0", "a.jpg", 150, 100, "JPEG"),
            (jpg, "0x50", "b.jpg", 75, 50, "JPEG"),
            (jpg, "40x40", "c.jpg", 40, 40, "JPEG"),
            (jpg, "600x0", "up.jpg", 600, 400, "JPEG"),
            (jpg, "1x0", "tiny.png", 1, 1, "PNG"),
            (jpg, "0x1", "tiny2.png", 2, 1, "PNG"),
            (jpg, "100000x1", "wide.png", 100000, 1, "PNG"),
            (jpg, "0150x0", "zeros.jpg", 150, 100, "JPEG"),
            (jpg, "99x0", "CAPS.JPG", 99, 66, "JPEG"),
            (jpg, "99x0", "Mixed.Png", 99, 66, "PNG"),
            (jpg, "99x0", "w.webp", 99, 66, "WEBP"),
            (jpg, "99x0", "t.tif", 99, 66, "TIFF"),
            (jpg, "99x0", "g.gif", 99, 66, "GIF"),
            (jpg, "99x0", "j.jpeg", 99, 66, "JPEG"),
            (jpg, "99x0", "b.bmp", 99, 66, "BMP"),
            (png, "120x0", "p.jpg", 120, 80, "JPEG"),
            (png, "0x300", "pu.png", 450, 300, "PNG"),
            (webp, "120x0", "w2.jpg", 120, 80, "JPEG"),
            (tif, "120x0", "t2.png", 120, 80, "PNG"),
            (gif, "120x0", "g2.jpg", 120, 80, "JPEG"),
            (bmp, "120x0", "b2.webp", 120, 80, "WEBP"),
        ]
        for src, size, target, w, h, kind in cases:
            with self.subTest(src=os.path.basename(src), size=size,
                              target=target):
                rc, err = self.run_tool(size, "0.5", src, self.path(target))
                self.assertEqual(rc, EXIT_OK, err)
                self.assertEqual(err, "")
                if w > 16000:  # beyond ImageMagick's default width limit
                    ihdr = png_chunks(self.read(target))[b"IHDR"]
                    got = "%d %d PNG" % struct.unpack(">II", ihdr[:8])
                else:
                    got = identify(self.path(target) + "[0]", "%w %h %m")
                self.assertEqual(got, f"{w} {h} {kind}")

    def test_colours_survive_resizing(self):
        src = self.quadrants("q.png", 200, 100)
        for target in ("q.jpg", "q.png", "q.webp", "q.tif"):
            with self.subTest(target=target):
                rc, err = self.run_tool("100x50", "1.000000", src,
                                        self.path(target))
                self.assertEqual(rc, EXIT_OK, err)
                img = pixels(self.path(target))
                self.assertTrue(near(rgb_at(img, 10, 10), (255, 0, 0)))
                self.assertTrue(near(rgb_at(img, 90, 10), (0, 255, 0)))
                self.assertTrue(near(rgb_at(img, 10, 40), (0, 0, 255)))
                self.assertTrue(near(rgb_at(img, 90, 40), (255, 255, 0)))

    def test_sharpen_strength_follows_the_amount_and_is_capped(self):
        src = self.path("edge.png")
        magick("-size", "200x100", "xc:gray30", "-fill", "gray70", "-draw",
               "rectangle 100,0 199,99", src)
        contrast = {}
        for amount in ("0", "0.5", "1.0", "3", "50.0"):
            out = self.path(f"s{amount}.png")
            rc, err = self.run_tool("100x50", amount, src, out)
            self.assertEqual(rc, EXIT_OK, err)
            img = pixels(out)
            contrast[amount] = rgb_at(img, 50, 25)[0] - rgb_at(img, 49, 25)[0]
        self.assertLess(contrast["0"], contrast["0.5"])
        self.assertLess(contrast["0.5"], contrast["1.0"])
        self.assertLess(contrast["1.0"], contrast["3"])
        self.assertEqual(contrast["3"], contrast["50.0"])
        # Flat areas stay flat: no rims far from the edge.
        img = pixels(self.path("s1.0.png"))
        self.assertTrue(near(rgb_at(img, 20, 25), (77, 77, 77), 2))
        self.assertTrue(near(rgb_at(img, 80, 25), (179, 179, 179), 2))


class Orientation(Tool):
    def test_every_exif_orientation_is_applied_and_reset(self):
        base = self.read(os.path.basename(self.quadrants("q.jpg")))
        png = self.read(os.path.basename(self.quadrants("q.png")))
        for o in range(1, 9):
            for kind, data in (
                    ("jpg", with_jpeg_exif(base, tiff_exif(o))),
                    ("png", with_png_chunk(png, b"eXIf", tiff_exif(o)))):
                with self.subTest(orientation=o, source=kind):
                    src = self.write(f"o{o}.{kind}", data)
                    # ImageMagick's own rotation is the reference.
                    ref = self.path(f"ref{o}.png")
                    magick(self.path(f"o{o}.jpg"), "-auto-orient", ref)
                    out = self.path(f"out{o}{kind}.jpg")
                    rc, err = self.run_tool("30x0", "0", src, out)
                    self.assertEqual(rc, EXIT_OK, err)
                    want_h = 20 if o < 5 else 45
                    img = pixels(out)
                    self.assertEqual(img[:2], (30, want_h))
                    refimg = pixels(ref)
                    rw, rh = refimg[:2]
                    for fx, fy in ((0.25, 0.25), (0.75, 0.25), (0.25, 0.75),
                                   (0.75, 0.75)):
                        self.assertTrue(near(
                            rgb_at(img, int(30 * fx), int(want_h * fy)),
                            rgb_at(refimg, int(rw * fx), int(rh * fy)), 40))
                    self.assertEqual(
                        identify(out, "%[EXIF:Orientation]"), "1")


class RowByRow(Tool):
    def test_jpeg_written_while_decoding_matches_the_whole_image_way(self):
        """A WebP headed for JPEG is sharpened, flattened and encoded row by
        row on the filter's thread; a PNG goes the whole-image way. From the
        same pixels (lossless, and not shrunk by libwebp at half the size)
        the two JPEGs must be the same bytes."""
        # Over a megapixel, so the filter gets its own thread; the second
        # has alpha to flatten.
        base = ["-size", "1280x960", "gradient:orange-navy", "-fill", "white",
                "-draw", "circle 400,300 400,500", "-fill", "#00000080",
                "-draw", "rectangle 800,600 1100,900"]
        for name, extra in (("opaque", []),
                            ("alpha", ["-alpha", "set", "-channel", "A",
                                       "-fx", "i/w", "+channel"])):
            with self.subTest(name):
                png = self.path(name + ".png")
                magick(*base, *extra, png)
                webp = self.path(name + ".webp")
                magick(png, "-define", "webp:lossless=true", "-define",
                       "webp:exact=true", webp)
                outs = []
                for src in (png, webp):
                    out = src + ".jpg"
                    rc, err = self.run_tool("0x480", "1", src, out)
                    self.assertEqual(rc, EXIT_OK, err)
                    outs.append(self.read(os.path.basename(out)))
                self.assertEqual(identify(png + ".jpg", "%w %h"), "640 480")
                self.assertEqual(outs[0], outs[1])


class Metadata(Tool):
    def test_exif_and_icc_are_kept(self):
        icc = icc_profile()
        self.write("p.icc", icc)
        base = self.read(os.path.basename(self.quadrants("q.jpg")))
        src = self.write("m.jpg", with_jpeg_exif(base, tiff_exif(1)))
        magick(src, "-profile", self.path("p.icc"), self.path("m2.jpg"))
        for target in ("o.jpg", "o.png", "o.webp"):
            with self.subTest(target=target):
                out = self.path(target)
                rc, err = self.run_tool("30x0", "0", self.path("m2.jpg"), out)
                self.assertEqual(rc, EXIT_OK, err)
                data = self.read(target)
                if target.endswith(".png"):
                    exif = png_chunks(data)[b"eXIf"]
                elif target.endswith(".webp"):
                    exif = webp_chunks(data)[b"EXIF"]
                else:
                    exif = data[data.index(b"Exif\0\0") + 6:][:len(
                        tiff_exif(1))]
                self.assertEqual(exif, tiff_exif(1))
                magick(out, self.path(target + ".icc"))
                self.assertEqual(self.read(target + ".icc"), icc)

    def test_exif_pixel_size_follows_the_output(self):
        base = self.read(os.path.basename(self.quadrants("q.jpg")))
        for big_endian in (False, True):
            with self.subTest(big_endian=big_endian):
                # Stored 60x40, shown upright as 40x60.
                src = self.write("s.jpg", with_jpeg_exif(
                    base, tiff_exif_sized(6, 60, 40, big_endian)))
                out = self.path("s2.jpg")
                rc, err = self.run_tool("30x0", "0", src, out)
                self.assertEqual(rc, EXIT_OK, err)
                self.assertEqual(identify(out, "%w %h"), "30 45")
                self.assertEqual(identify(
                    out, "%[EXIF:Orientation] %[EXIF:PixelXDimension] "
                    "%[EXIF:PixelYDimension]"), "1 30 45")

    def test_xmp_is_kept_with_its_orientation_reset(self):
        xmp = (b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF><rdf:Description'
               b' tiff:Orientation="6" dc:source="pgtest-xmp"/></rdf:RDF>'
               b'</x:xmpmeta>')
        payload = b"http://ns.adobe.com/xap/1.0/\0" + xmp
        base = with_jpeg_exif(self.read(os.path.basename(
            self.quadrants("q.jpg"))), tiff_exif(6))
        src = self.write("x.jpg", base[:2] + b"\xff\xe1" + struct.pack(
            ">H", len(payload) + 2) + payload + base[2:])
        for target in ("x2.jpg", "x2.png", "x2.webp"):
            with self.subTest(target=target):
                rc, err = self.run_tool("20x0", "0", src, self.path(target))
                self.assertEqual(rc, EXIT_OK, err)
                data = self.read(target)
                self.assertIn(xmp.replace(b'"6"', b'"1"'), data)

    def test_icc_of_png_source_is_kept(self):
        icc = icc_profile()
        png = self.read(os.path.basename(self.quadrants("q.png")))
        body = b"pgtest\0\0" + zlib.compress(icc)
        src = self.write("i.png", with_png_chunk(png, b"iCCP", body))
        out = self.path("i.jpg")
        rc, err = self.run_tool("30x0", "0", src, out)
        self.assertEqual(rc, EXIT_OK, err)
        magick(out, self.path("i.icc"))
        self.assertEqual(self.read("i.icc"), icc)


class Colour(Tool):
    def test_cmyk_jpeg_becomes_rgb(self):
        src = self.path("cmyk.jpg")
        magick("-size", "64x48", "xc:red", "-colorspace", "CMYK", src)
        for target in ("c.jpg", "c.png"):
            with self.subTest(target=target):
                out = self.path(target)
                rc, err = self.run_tool("32x0", "0", src, out)
                self.assertEqual(rc, EXIT_OK, err)
                self.assertEqual(identify(out, "%[colorspace]"), "sRGB")
                self.assertTrue(near(rgb_at(pixels(out), 16, 12),
                                     (255, 0, 0), 30))

    def test_alpha_is_flattened_on_white_for_jpeg_and_kept_otherwise(self):
        src = self.path("a.png")
        magick("-size", "64x48", "xc:none", "-fill", "#0000ff80", "-draw",
               "rectangle 32,0 63,47", src)
        # A WebP source reaches a JPEG target row by row, a PNG one whole.
        webp = self.path("a-src.webp")
        magick(src, "-define", "webp:lossless=true", webp)
        for source in (src, webp):
            with self.subTest(source=os.path.basename(source)):
                out = self.path("a.jpg")
                rc, err = self.run_tool("32x24", "0", source, out)
                self.assertEqual(rc, EXIT_OK, err)
                img = pixels(out)
                self.assertTrue(near(rgb_at(img, 4, 12), (255, 255, 255), 3))
                self.assertTrue(near(rgb_at(img, 28, 12), (127, 127, 255),
                                     6))
        for target in ("a.png", "a.webp"):
            with self.subTest(target=target):
                out = self.path("o" + target)
                rc, err = self.run_tool("32x24", "0", src, out)
                self.assertEqual(rc, EXIT_OK, err)
                self.assertIn("a", identify(out, "%[channels]").lower())
                alpha = magick(out, "-alpha", "extract", "-depth", "8",
                               "gray:-")
                self.assertLess(alpha[4 + 12 * 32], 3)
                self.assertTrue(120 <= alpha[28 + 12 * 32] <= 136)
                # Colour under half transparency is not darkened.
                self.assertTrue(near(rgb_at(pixels(out), 28, 12), (0, 0, 255),
                                     12))

    def test_sixteen_bit_and_grey_sources(self):
        rgb16 = self.path("rgb16.png")
        magick("-size", "64x48", "xc:#ff8000", "-depth", "16",
               "png48:" + rgb16)
        grey16 = self.path("g16.png")
        magick("-size", "64x48", "xc:gray60", "-depth", "16",
               "-define", "png:color-type=0", grey16)
        grey = self.path("g.jpg")
        magick("-size", "64x48", "xc:gray60", "-colorspace", "Gray", grey)
        greyalpha = self.path("ga.png")
        magick("-size", "64x48", "xc:#99999980", "-colorspace", "Gray",
               "-define", "png:color-type=4", greyalpha)
        cases = [
            (rgb16, "o1.png", (255, 128, 0), None),
            (rgb16, "o2.jpg", (255, 128, 0), None),
            (grey16, "o3.png", (153, 153, 153), "Gray"),
            (grey, "o4.jpg", (153, 153, 153), "Gray"),
            (grey, "o5.webp", (153, 153, 153), None),
            (greyalpha, "o6.png", (153, 153, 153), "Gray"),
            (greyalpha, "o7.jpg", (204, 204, 204), "Gray"),
        ]
        for src, target, colour, space in cases:
            with self.subTest(src=os.path.basename(src), target=target):
                out = self.path(target)
                rc, err = self.run_tool("32x0", "0", src, out)
                self.assertEqual(rc, EXIT_OK, err)
                self.assertEqual(identify(out, "%w %h"), "32 24")
                self.assertTrue(near(rgb_at(pixels(out), 16, 12), colour, 4),
                                rgb_at(pixels(out), 16, 12))
                if space:
                    self.assertEqual(identify(out, "%[colorspace]"), space)


class Errors(Tool):
    def assert_fails(self, args, code, names_file=None, env=None):
        before = sorted(os.listdir(self.dir))
        rc, err = self.run_tool(*args, env=env)
        self.assertEqual(rc, code, err)
        self.assertEqual(sorted(os.listdir(self.dir)), before)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertTrue(err.startswith("pixelGrind: "), err)
        if names_file:
            self.assertIn(names_file, err)
        return err

    def test_bad_arguments(self):
        src = self.quadrants("q.jpg")
        out = self.path("out.jpg")
        cases = [
            [], ["10x10", "0", src], ["10x10", "0", src, out, "extra"],
            ["10", "0", src, out], ["0x0", "0", src, out],
            ["-1x5", "0", src, out], ["100001x0", "0", src, out],
            ["10x10x", "0", src, out], ["10x10 ", "0", src, out],
            ["x10", "0", src, out], ["+5x5", "0", src, out],
            ["10X10", "0", src, out], ["10x10", "-1", src, out],
            ["10x10", "1,5", src, out], ["10x10", "abc", src, out],
            ["10x10", "", src, out], ["10x10", "1e3", src, out],
            ["10x10", "0", "", out], ["10x10", "0", src, ""],
            ["100000x100000", "0", src, out],
        ]
        for args in cases:
            with self.subTest(args=args):
                self.assert_fails(args, EXIT_ARGS)

    def test_unreadable_sources(self):
        good = self.read(os.path.basename(self.quadrants("q.jpg")))
        png = self.read(os.path.basename(self.quadrants("q.png")))
        huge_png = (png[:8] + png_chunk(b"IHDR", struct.pack(
            ">IIBBBBB", 30000, 30000, 8, 2, 0, 0, 0)) +
            png_chunk(b"IDAT", zlib.compress(b"\0" * 100)) +
            png_chunk(b"IEND", b""))
        sof = b"\xff\xc0" + struct.pack(">HBHHB", 17, 8, 60000, 60000, 3)
        sof += b"\x01\x22\x00\x02\x11\x01\x03\x11\x01"
        sos = b"\xff\xda" + struct.pack(">HB", 12, 3)
        sos += b"\x01\x00\x02\x11\x03\x11\x00\x3f\x00"
        huge_jpeg = b"\xff\xd8" + sof + sos + b"\0" * 64 + b"\xff\xd9"
        # A whole small JPEG whose frame header claims 22000x22000: its
        # scan data ends long before such an image would.
        magick("-size", "8x12", "xc:gray50", self.path("small.jpg"))
        small = self.read("small.jpg")
        at = small.index(b"\xff\xc0") + 5
        liar = small[:at] + struct.pack(">HH", 22000, 22000) + small[at + 4:]
        files = {
            "empty.jpg": b"",
            "text.jpg": b"just some text, not an image\n",
            "cut.jpg": good[:len(good) // 2],
            "header.jpg": good[:200],
            "cut.png": png[:len(png) - 40],
            "bad.png": png[:40] + bytes(len(png) - 40),
            "huge.png": huge_png,
            "huge.jpg": huge_jpeg,
            "cut.webp": magick(self.path("q.jpg"), "webp:-")[:60],
            "liar.jpg": liar,
            # Netpbm headers that libvips would take for one pixel.
            "negative.ppm": b"P6 -5 -5 255\n" + bytes(75),
            "huge.ppm": b"P6 4294967296 4294967296 255\n" + bytes(3),
            "maxval0.ppm": b"P6 2 2 0\n" + bytes(12),
        }
        for name, data in files.items():
            self.write(name, data)
        # ImageMagick reads PCX too, but libvips may use ImageMagick only
        # for BMP.
        magick(self.path("q.jpg"), self.path("magick.pcx"))
        os.mkdir(self.path("folder.jpg"))
        cases = list(files) + ["magick.pcx", "missing.jpg", "folder.jpg"]
        for name in cases:
            with self.subTest(source=name):
                err = self.assert_fails(
                    ["20x0", "0", self.path(name), self.path("out.png")],
                    EXIT_SOURCE, name)
                if name.startswith("huge"):
                    self.assertIn("limit", err)
        # Headers as they may be: Netpbm's with comments and any whitespace;
        # a JPEG with bytes between two segments, which leave its pixels as
        # they are.
        at = small.index(b"\xff\xdb")
        for name, data in {
                "padded.jpg": small[:at] + bytes(3) + small[at:],
                "comments.ppm": b"P6\n# made by hand\n2 # wide\n1\n255\n" +
                bytes(6),
                "tabs.pgm": b"P5\t2\t1\t65535\r" + bytes(4),
                "bits.pbm": b"P4 8 2\n\x55\xaa",
                "floats.pfm": b"Pf\n2 1\n-1.0\n" + bytes(8)}.items():
            with self.subTest(source=name):
                rc, err = self.run_tool("4x0", "0", self.write(name, data),
                                        self.path("out.png"))
                self.assertEqual(rc, EXIT_OK, err)

    def test_cut_photos_fail_while_their_rows_stream_into_the_encoder(self):
        """Rows of a cut photograph reach the JPEG encoder, on the resampler's
        threads, before the decoder finds the cut; the encoder is then given
        up half-way, with its buffer grown past its first size."""
        magick("-size", "1600x1200", "xc:gray", "+noise", "Random", "-blur",
               "0x1", "-quality", "90", self.path("photo.jpg"))
        magick(self.path("photo.jpg"), "-quality", "80",
               self.path("photo.webp"))
        for source in ("photo.jpg", "photo.webp"):
            whole = self.read(source)
            os.remove(self.path(source))
            for percent in (10, 50, 90, 99):
                cut = f"cut{percent}-{source}"
                self.write(cut, whole[:len(whole) * percent // 100])
                for threads in ("1", "4"):
                    with self.subTest(source=cut, threads=threads):
                        err = self.assert_fails(
                            ["800x0", "0.5", self.path(cut),
                             self.path("out.jpg")], EXIT_SOURCE, cut,
                            env={"PIXELGRIND_THREADS": threads})
                        self.assertRegex(err, r"(?i)\bend")
                os.remove(self.path(cut))

    def test_unsupported_output_types(self):
        src = self.quadrants("q.jpg")
        for target in ("out.txt", "out", "out.", "dir.d/out", "out.xyz"):
            with self.subTest(target=target):
                self.assert_fails(["20x0", "0", src, self.path(target)],
                                  EXIT_TYPE)

    def test_write_failures_keep_the_old_target(self):
        src = self.quadrants("q.jpg")
        self.assert_fails(["20x0", "0", src, self.path("no/such/out.jpg")],
                          EXIT_WRITE, "out.jpg")
        os.mkdir(self.path("taken.jpg"))
        self.assert_fails(["20x0", "0", src, self.path("taken.jpg")],
                          EXIT_WRITE)
        self.assertTrue(os.path.isdir(self.path("taken.jpg")))
        if os.geteuid() != 0:
            os.mkdir(self.path("ro"))
            self.write("ro/old.jpg", b"old contents")
            os.chmod(self.path("ro"), 0o555)
            rc, _ = self.run_tool("20x0", "0", src, self.path("ro/old.jpg"))
            self.assertEqual(rc, EXIT_WRITE)
            self.assertEqual(self.read("ro/old.jpg"), b"old contents")
            self.assertEqual(os.listdir(self.path("ro")), ["old.jpg"])


class Files(Tool):
    def test_hostile_names(self):
        src = self.quadrants("q.jpg")
        names = ["a b.jpg", "it's \"q\".jpg", "$HOME;ls `id`.jpg",
                 "new\nline.png", "-dash.jpg", "--.webp", "*?[x].jpg",
                 "ünï©ode.jpg", "back\\slash.png"]
        for name in names:
            with self.subTest(name=name):
                s = self.path("src " + name)
                shutil.copy(src, s)
                out = self.path(name)
                rc, err = self.run_tool("20x0", "0", s, out)
                self.assertEqual(rc, EXIT_OK, err)
                # ImageMagick reads some of these names as patterns.
                shutil.copy(out, self.path("check"))
                self.assertEqual(identify(self.path("check"), "%w %h"),
                                 "20 13")
        # The report of a failure stays on one line.
        rc, err = self.run_tool("20x0", "0", self.path("no\nsuch.jpg"),
                                self.path("x.jpg"))
        self.assertEqual(rc, EXIT_SOURCE)
        self.assertEqual(err.count("\n"), 1, err)

    def test_relative_target_and_source(self):
        self.quadrants("q.jpg")
        p = subprocess.run([TOOL, "20x0", "0", "q.jpg", "out.png"],
                           cwd=self.dir, stderr=subprocess.PIPE)
        self.assertEqual(p.returncode, EXIT_OK, p.stderr)
        self.assertEqual(identify(self.path("out.png"), "%w %h"), "20 13")
        self.assertEqual(sorted(os.listdir(self.dir)), ["out.png", "q.jpg"])

    def test_replacing_a_target_and_the_source_itself(self):
        src = self.quadrants("q.jpg")
        original = self.read("q.jpg")
        out = self.write("old.jpg", b"old contents")
        os.chmod(out, 0o640)
        rc, err = self.run_tool("20x0", "0", src, out)
        self.assertEqual(rc, EXIT_OK, err)
        self.assertEqual(identify(out, "%w %h"), "20 13")
        self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o640)
        self.assertEqual(self.read("q.jpg"), original)
        rc, err = self.run_tool("30x0", "0", src, src)
        self.assertEqual(rc, EXIT_OK, err)
        self.assertEqual(identify(src, "%w %h"), "30 20")
        self.assertEqual(sorted(os.listdir(self.dir)), ["old.jpg", "q.jpg"])


class SourceHazards(Tool):
    def test_fifo_and_device_in_the_sources_place(self):
        os.mkfifo(self.path("fifo.jpg"))
        os.symlink("/dev/zero", self.path("zero.jpg"))
        for name in ("fifo.jpg", "zero.jpg"):
            with self.subTest(source=name):
                before = sorted(os.listdir(self.dir))
                start = time.monotonic()
                rc, err = self.run_tool("20x0", "0", self.path(name),
                                        self.path("out.png"), timeout=20)
                self.assertEqual(rc, EXIT_SOURCE, err)
                self.assertIn("not a regular file", err)
                self.assertLess(time.monotonic() - start, 10)
                self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_a_source_shrinking_while_it_is_read_never_kills_the_tool(self):
        # Big enough that decoding takes a while after the file is read.
        big = self.path("big.jpg")
        magick("-size", "3000x2000", "plasma:red-blue", "-quality", "98",
               big)
        gif = self.path("big.gif")
        magick("-size", "1500x1000", "plasma:red-blue", gif)
        # libvips reads TIFF through the tool's descriptor as it goes.
        tif = self.path("big.tif")
        magick("-size", "3000x2000", "plasma:red-blue", "-compress", "none",
               tif)
        sources = (big, gif, tif)
        originals = {p: self.read(os.path.basename(p)) for p in sources}
        for src, delay in [(s, d) for s in sources
                           for d in (0.0, 0.002, 0.01, 0.03, 0.08)]:
            with self.subTest(source=os.path.basename(src), delay=delay):
                with open(src, "wb") as f:
                    f.write(originals[src])
                out = self.path("out.png")
                if os.path.exists(out):
                    os.unlink(out)
                # The tool leads standard error to nowhere while libvips
                # works, and a sanitizer's report with it: the reports go to
                # files, so that one found there is seen.
                logs = tempfile.mkdtemp(dir=self.dir)
                env = dict(os.environ)
                for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
                    env[name] = ":".join(filter(None, (
                        env.get(name), f"log_path={logs}/report")))
                p = subprocess.Popen([TOOL, "200x0", "0", src, out],
                                     stdin=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, env=env)
                time.sleep(delay)
                os.truncate(src, 1000)
                _, err = p.communicate(timeout=120)
                reports = b"".join(
                    open(os.path.join(logs, r), "rb").read()
                    for r in sorted(os.listdir(logs)))
                shutil.rmtree(logs)
                self.assertEqual(reports, b"")
                # Read before the cut: done; cut while read: refused. Never
                # a signal.
                self.assertIn(p.returncode, (EXIT_OK, EXIT_SOURCE), err)
                if p.returncode == EXIT_OK:
                    self.assertEqual(identify(out, "%w"), "200")
                else:
                    self.assertFalse(os.path.exists(out))
                    self.assertEqual(err.count(b"\n"), 1, err)


class Limits(Tool):
    def header_only_jpeg(self, name, w, h):
        """A JPEG whose header is whole and whose image data is cut off:
        anything decoded from it fails with exit 3."""
        data = magick("-size", "16x16", "xc:gray50", "jpg:-")
        sof = data.index(b"\xff\xc0")
        data = data[:sof + 5] + struct.pack(">HH", h, w) + data[sof + 9:]
        sos = data.index(b"\xff\xda")
        length = struct.unpack(">H", data[sos + 2:sos + 4])[0]
        return self.write(name, data[:sos + 2 + length])

    def test_requests_beyond_the_limits_are_refused_before_decoding(self):
        sliver = self.header_only_jpeg("sliver.jpg", 32780, 8)
        photo = self.header_only_jpeg("photo.jpg", 6000, 4000)
        cases = [
            # source, size, target, text of the message
            (sliver, "0x40", "o.jpg", "JPEG's limit of 65500"),
            (photo, "100000x1", "o.jpg", "JPEG's limit of 65500"),
            (photo, "20000x0", "o.webp", "WebP's limit of 16383"),
            (photo, "0x20000", "o.webp", "WebP's limit of 16383"),
            (photo, "0x12000", "o.webp", "WebP's limit of 16383"),
            (sliver, "0x16", "o.gif", "GIF's limit of 65535"),
            (photo, "100000x100000", "o.png", "500 megapixels"),
        ]
        for src, size, target, text in cases:
            with self.subTest(source=os.path.basename(src), size=size,
                              target=target):
                before = sorted(os.listdir(self.dir))
                rc, err = self.run_tool(size, "0", src, self.path(target))
                self.assertEqual(rc, EXIT_ARGS, err)
                self.assertIn(text, err)
                self.assertEqual(sorted(os.listdir(self.dir)), before)
        # Within the limits the same sources are decoded, and fail as cut;
        # far out of proportion is within them (the filter keeps a row or
        # two, not a row per output column).
        for src, size, target in ((sliver, "0x40", "o.png"),
                                  (photo, "16383x0", "o.webp"),
                                  (photo, "100000x1", "o.png"),
                                  (photo, "1x100000", "o.png")):
            with self.subTest(source=os.path.basename(src), size=size,
                              target=target):
                rc, err = self.run_tool(size, "0", src, self.path(target))
                self.assertEqual(rc, EXIT_SOURCE, err)


class MemoryBudget(Tool):
    def run_with(self, env, *args):
        p = subprocess.run([TOOL, *args], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=60, env=dict(os.environ, **env))
        return p.returncode, p.stderr.decode(errors="replace")

    def gif_header_only(self, name, w, h):
        """A tiny GIF whose one frame claims w x h pixels."""
        return self.write(name, b"GIF89a" + struct.pack("<HHBBB", w, h, 0x80,
                                                        0, 0)
                          + bytes([0, 0, 0, 255, 255, 255])
                          + b"," + struct.pack("<HHHHB", 0, 0, w, h, 0)
                          + bytes([2, 2, 0x4C, 0x01, 0]) + b";")

    def test_decoders_that_hold_the_whole_image_keep_to_the_budget(self):
        # 2000x2000: 12 MB interlaced, 12 MB of coefficients (4:4:4), a
        # 16 MB GIF frame, a lossless WebP; each refused under 8 MB,
        # decoded under 64 MB.
        prog = self.path("prog.jpg")
        magick("-size", "2000x2000", "plasma:red-blue", "-interlace", "JPEG",
               "-sampling-factor", "1x1", "-quality", "80", prog)
        png = self.path("adam7.png")
        magick("-size", "2000x2000", "gradient:red-blue", "-interlace",
               "PNG", png)
        gif = self.gif_header_only("frame.gif", 2000, 2000)
        # libwebp holds a lossless image whole, 4 bytes a pixel: 16 MB.
        webp = self.path("lossless.webp")
        magick("-size", "2000x2000", "gradient:red-blue", "-define",
               "webp:lossless=true", webp)
        for src in (prog, png, gif, webp):
            with self.subTest(source=os.path.basename(src)):
                before = sorted(os.listdir(self.dir))
                rc, err = self.run_with({"PIXELGRIND_MEMORY_MB": "8"}, "100x0",
                                        "0", src, self.path("o.png"))
                self.assertEqual(rc, EXIT_ARGS, err)
                self.assertIn("over the memory limit of 8 MB", err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertEqual(sorted(os.listdir(self.dir)), before)
                rc, err = self.run_with({"PIXELGRIND_MEMORY_MB": "64"},
                                        "100x0", "0", src, self.path("o.png"))
                self.assertEqual(rc, EXIT_OK, err)
                self.assertEqual(identify(self.path("o.png"), "%w"), "100")

    def test_png_data_too_large_to_compress_whole_goes_to_the_stream(self):
        # 1600x1067 RGB: 5 MB of filtered rows, compressed whole with 10 MB
        # more beside them under the default budget; under 14 MB, which
        # the decode itself fits in, row by row in zlib's 8 KiB chunks.
        # The same pixels either way, and the sources' metadata in both.
        src = self.path("big.jpg")
        magick("-size", "1800x1200", "plasma:red-blue", "-quality", "90",
               src)
        src = self.write("exif.jpg", with_jpeg_exif(self.read("big.jpg"),
                                                    tiff_exif(1)))
        outs = {}
        for budget in ("1024", "14"):
            out = self.path(f"o{budget}.png")
            rc, err = self.run_with({"PIXELGRIND_MEMORY_MB": budget},
                                    "1600x0", "0", src, out)
            self.assertEqual(rc, EXIT_OK, err)
            data = self.read(os.path.basename(out))
            sizes, at = [], 8
            while at + 8 <= len(data):
                n, kind = struct.unpack(">I4s", data[at:at + 8])
                if kind == b"IDAT":
                    sizes.append(n)
                at += 12 + n
            outs[budget] = (pixels(out), max(sizes),
                            png_chunks(data).get(b"eXIf"))
        self.assertGreater(outs["1024"][1], 8192)
        self.assertLessEqual(outs["14"][1], 8192)
        self.assertEqual(outs["1024"][0], outs["14"][0])
        self.assertIsNotNone(outs["1024"][2])
        self.assertEqual(outs["1024"][2], outs["14"][2])

    def test_a_small_image_in_a_huge_file_reads_only_the_image(self):
        # 3 GB of holes after the image data: read, it would take seconds
        # and gigabytes; a file of zeros is told apart from the first bytes.
        small = magick("-size", "64x48", "plasma:", "jpg:-")
        for name, data in (("padded.jpg", small), ("zeros.jpg", b""),
                           ("zeros.gif", b"")):
            with self.subTest(source=name):
                src = self.write(name, data)
                os.truncate(src, 3 << 30)
                start = time.monotonic()
                rc, err = self.run_tool("32x0", "0", src, self.path("o.png"))
                if data:
                    self.assertEqual(rc, EXIT_OK, err)
                    self.assertEqual(identify(self.path("o.png"), "%wx%h"),
                                     "32x24")
                else:
                    self.assertEqual(rc, EXIT_SOURCE, err)
                    self.assertIn("unsupported image format", err)
                self.assertLess(time.monotonic() - start, 10)
                os.unlink(src)

    def test_bad_environment_values_are_refused(self):
        src = self.quadrants("q.jpg")
        for var, value in (("PIXELGRIND_MEMORY_MB", "0"),
                           ("PIXELGRIND_MEMORY_MB", "lots"),
                           ("PIXELGRIND_THREADS", "-2"),
                           ("PIXELGRIND_THREADS", "")):
            with self.subTest(var=var, value=value):
                rc, err = self.run_with({var: value}, "30x0", "0", src,
                                        self.path("o.png"))
                self.assertEqual(rc, EXIT_ARGS, err)
                self.assertIn(var, err)
        # One thread gives the same bytes as several.
        outs = []
        for threads in ("1", "4"):
            big = self.path("big.jpg")
            if not os.path.exists(big):
                magick("-size", "2400x1600", "plasma:red-blue", big)
            rc, err = self.run_with({"PIXELGRIND_THREADS": threads}, "300x0",
                                    "0.5", big, self.path(f"o{threads}.jpg"))
            self.assertEqual(rc, EXIT_OK, err)
            outs.append(self.read(f"o{threads}.jpg"))
        self.assertEqual(outs[0], outs[1])


class ColourProfiles(Tool):
    def displayed(self, path, profile):
        """The sRGB colours a colour-managed viewer shows for an output that
        carries `profile` (sRGB with red and green swapped) or none."""
        w, h, rgb = pixels(path)
        got = subprocess.run(["convert", path, "icc:-"],
                             stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
        if got.returncode != 0 or not got.stdout:
            return rgb
        self.assertEqual(got.stdout, profile, path)
        return swap_red_green(rgb)

    def test_tagged_sources_show_the_same_colours_in_every_format(self):
        swapped = rgb_profile(SRGB_GREEN, SRGB_RED, SRGB_BLUE, b"swapped")
        self.write("swapped.icc", swapped)
        base = self.path("base.png")
        magick("-size", "96x64", "xc:", "-sparse-color", "bilinear",
               "0,0 red 95,0 lime 0,63 blue 95,63 yellow", base)
        # What a viewer shows for the tagged source, resized.
        reference = swap_red_green(magick(base, "-resize", "48x32!",
                                          "-depth", "8", "rgb:-"))
        sources = {}
        for kind, extra in (("tif", []), ("png", []),
                            ("jpg", ["-quality", "97"]),
                            ("webp", ["-quality", "97"])):
            src = self.path("src." + kind)
            magick(base, "-profile", self.path("swapped.icc"), *extra, src)
            self.assertEqual(magick(src, "icc:-"), swapped, kind)
            sources[kind] = src
        scores = {}
        for kind, src in sources.items():
            for target in ("jpg", "png", "tif", "gif"):
                with self.subTest(source=kind, target=target):
                    out = self.path(f"{kind}-out.{target}")
                    rc, err = self.run_tool("48x32", "0", src, out)
                    self.assertEqual(rc, EXIT_OK, err)
                    score = psnr(self.displayed(out, swapped), reference)
                    scores[kind, target] = score
                    # Colours that were never converted, or converted twice,
                    # land far below.
                    self.assertGreater(score, 26 if target == "gif" else 30)
        for target in ("png", "tif"):
            with self.subTest(lossless_sources_agree=target):
                self.assertLess(abs(scores["tif", target] -
                                    scores["png", target]), 1.0, scores)


class LibvipsPath(Tool):
    def test_a_failure_reports_its_own_reason_only(self):
        gif = self.path("g.gif")
        magick("-size", "40x30", "xc:red", "xc:lime", "-loop", "0", gif)
        data = self.read("g.gif")
        frame = data.index(b"\x2c")  # the first image descriptor
        bad = self.write("bad.gif", data[:frame + 14] + b"\xff" * 20 +
                         data[frame + 34:])
        rc, err = self.run_tool("20x0", "0", bad, self.path("o.png"))
        self.assertEqual(rc, EXIT_SOURCE, err)
        self.assertEqual(err.count("\n"), 1, err)
        # The loader's reason, not what earlier look-ups left behind.
        self.assertIn("Invalid frame data", err)
        self.assertNotIn("not found", err)
        self.assertNotIn("vips_image_get", err)

    def test_animations_keep_their_frames_where_the_target_can(self):
        anim = self.path("anim.gif")
        magick("-loop", "0", "-delay", "20", "-size", "40x30", "xc:red",
               "-delay", "50", "xc:lime", "-delay", "70", "xc:blue", anim)
        rc, err = self.run_tool("20x0", "0", anim, self.path("a.webp"))
        self.assertEqual(rc, EXIT_OK, err)
        self.assertEqual(webp_frames(self.read("a.webp")), [200, 500, 700])
        colours = [(255, 0, 0), (0, 255, 0), (0, 0, 255)]
        for src in ("anim.gif", "a.webp"):
            with self.subTest(source=src, target="gif"):
                out = self.path(src + ".gif")
                rc, err = self.run_tool("20x0", "0", self.path(src), out)
                self.assertEqual(rc, EXIT_OK, err)
                self.assertEqual(identify(out, "%w %h %T;"),
                                 "20 15 20;20 15 50;20 15 70;")
                for i, colour in enumerate(colours):
                    self.assertTrue(near(rgb_at(pixels(out, i), 10, 7),
                                         colour, 20), (i, colour))
        # Still targets: the first frame, as before.
        for src in ("anim.gif", "a.webp"):
            for target in ("still.png", "still.jpg"):
                with self.subTest(source=src, target=target):
                    out = self.path(target)
                    rc, err = self.run_tool("20x0", "0", self.path(src), out)
                    self.assertEqual(rc, EXIT_OK, err)
                    self.assertEqual(identify(out, "%n %w %h"), "1 20 15")
                    self.assertTrue(near(rgb_at(pixels(out), 10, 7),
                                         colours[0], 20))

    def test_a_multi_page_tiff_gives_its_first_page(self):
        src = self.path("pages.tif")
        magick("-size", "40x30", "xc:red", "xc:lime", "xc:blue", src)
        self.assertEqual(identify(src, "%n;"), "3;3;3;")
        for target in ("p.png", "p.tif", "p.gif"):
            with self.subTest(target=target):
                out = self.path(target)
                rc, err = self.run_tool("20x0", "0", src, out)
                self.assertEqual(rc, EXIT_OK, err)
                self.assertEqual(identify(out, "%n %w %h"), "1 20 15")
                self.assertTrue(near(rgb_at(pixels(out), 10, 7),
                                     (255, 0, 0), 20))


@unittest.skipUnless(shutil.which("exiftool"), "exiftool is not installed")
class TiffMetadata(Tool):
    def exif(self, big_endian):
        return tiff_structure(
            {0x0112: (3, [6]), 0x010F: (2, b"pgcam"),
             0x0132: (2, b"2021:02:03 04:05:06")},
            [(0x8769, {0x9003: (2, b"2020:01:02 03:04:05"),
                       0x829A: (5, [(1, 125)])}),
             (0x8825, {0x0001: (2, b"N"),
                       0x0002: (5, [(48, 1), (30, 1), (0, 1)]),
                       0x0003: (2, b"E"),
                       0x0004: (5, [(2, 1), (15, 1), (0, 1)])})],
            big_endian)

    def test_tiff_and_jpeg_xl_keep_metadata_with_the_orientation_reset(self):
        xmp = (b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf='
               b'"http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:'
               b'Description xmlns:dc="http://purl.org/dc/elements/1.1/" '
               b'xmlns:tiff="http://ns.adobe.com/tiff/1.0/" '
               b'tiff:Orientation="6" dc:format="pgtest-xmp"/></rdf:RDF>'
               b'</x:xmpmeta>')
        profile = rgb_profile(SRGB_RED, SRGB_GREEN, SRGB_BLUE, b"pg srgb")
        self.write("p.icc", profile)
        base = self.read(os.path.basename(self.quadrants("q.jpg")))
        for big_endian in (False, True):
            src = self.write("m.jpg", with_jpeg_exif(
                base, self.exif(big_endian)))
            payload = b"http://ns.adobe.com/xap/1.0/\0" + xmp
            data = self.read("m.jpg")
            self.write("m.jpg", data[:2] + b"\xff\xe1" + struct.pack(
                ">H", len(payload) + 2) + payload + data[2:])
            magick(src, "-profile", self.path("p.icc"), self.path("m2.jpg"))
            for target in ("out.tif", "out.jxl"):
                with self.subTest(big_endian=big_endian, target=target):
                    out = self.path(target)
                    # Stored 60x40, shown upright as 40x60.
                    rc, err = self.run_tool("30x0", "0", self.path("m2.jpg"),
                                            out)
                    self.assertEqual(rc, EXIT_OK, err)
                    tags = json.loads(subprocess.run(
                        ["exiftool", "-j", "-n", "-G1", out], check=True,
                        stdout=subprocess.PIPE).stdout)[0]
                    self.assertEqual(tags["IFD0:Orientation"], 1)
                    self.assertEqual(tags["IFD0:Make"], "pgcam")
                    self.assertEqual(tags["IFD0:ModifyDate"],
                                     "2021:02:03 04:05:06")
                    self.assertEqual(tags["ExifIFD:DateTimeOriginal"],
                                     "2020:01:02 03:04:05")
                    self.assertAlmostEqual(tags["ExifIFD:ExposureTime"],
                                           0.008)
                    self.assertEqual(tags["GPS:GPSLatitudeRef"], "N")
                    self.assertAlmostEqual(tags["GPS:GPSLatitude"], 48.5)
                    self.assertAlmostEqual(tags["GPS:GPSLongitude"], 2.25)
                    self.assertEqual(tags["XMP-tiff:Orientation"], 1)
                    self.assertEqual(tags["XMP-dc:Format"], "pgtest-xmp")
                    if target.endswith(".tif"):
                        self.assertEqual(tags["IFD0:ImageWidth"], 30)
                        self.assertEqual(tags["IFD0:ImageHeight"], 45)
                        self.assertEqual(magick(out, "icc:-"), profile)
                        # Still a file a strict reader takes.
                        self.assertEqual(identify(out, "%w %h"), "30 45")
                    else:
                        self.assertEqual(tags["File:ImageWidth"], 30)
                        self.assertEqual(tags["File:ImageHeight"], 45)


class Writing(Tool):
    def takes_nameless_files(self):
        try:
            fd = os.open(self.dir, os.O_TMPFILE | os.O_WRONLY, 0o600)
        except (AttributeError, OSError):
            return False
        os.close(fd)
        return True

    def test_killed_while_writing_leaves_nothing_behind(self):
        if not self.takes_nameless_files():
            self.skipTest("the folder's file system has no nameless files")
        src = self.path("noise.png")
        magick("-size", "400x300", "xc:", "+noise", "Random", src)
        for old in (None, b"old contents"):
            with self.subTest(replacing=old is not None):
                target = self.path("big.tif")
                if old:
                    self.write("big.tif", old)
                before = sorted(os.listdir(self.dir))
                # About 140 MB of uncompressed TIFF: the write takes a while.
                p = subprocess.Popen([TOOL, "8000x6000", "0", src, target],
                                     stdin=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
                fds = f"/proc/{p.pid}/fd"
                writing = False
                while p.poll() is None and not writing:
                    try:
                        for fd in os.listdir(fds):
                            link = os.readlink(os.path.join(fds, fd))
                            if link.startswith(self.dir + "/") and (
                                    os.path.basename(link) != "noise.png"):
                                writing = True
                    except OSError:
                        pass
                if writing:
                    p.kill()
                p.wait(timeout=60)
                self.assertTrue(writing, "the tool ended before it wrote")
                self.assertEqual(sorted(os.listdir(self.dir)), before)
                if old:
                    self.assertEqual(self.read("big.tif"), old)

    def test_only_a_regular_file_is_replaced(self):
        src = self.quadrants("q.jpg")
        os.mkfifo(self.path("fifo.png"))
        os.symlink("/dev/null", self.path("null.png"))
        for name in ("fifo.png", "null.png"):
            with self.subTest(target=name):
                before = sorted(os.listdir(self.dir))
                rc, err = self.run_tool("20x0", "0", src, self.path(name),
                                        timeout=20)
                self.assertEqual(rc, EXIT_WRITE, err)
                self.assertEqual(sorted(os.listdir(self.dir)), before)
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("fifo.png")).st_mode))
        self.assertTrue(os.path.islink(self.path("null.png")))
        # A link to a regular file: the file it leads to gets the image.
        self.write("real.png", b"old")
        os.symlink("real.png", self.path("link.png"))
        rc, err = self.run_tool("20x0", "0", src, self.path("link.png"))
        self.assertEqual(rc, EXIT_OK, err)
        self.assertTrue(os.path.islink(self.path("link.png")))
        self.assertEqual(identify(self.path("real.png"), "%w %h"), "20 13")



def dead_pid():
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


NEW = {"PIXELGRIND_NEW_TARGET": "1"}


class Commit(Tool):
    """How the result takes its name: never over a name taken meanwhile
    when it must be new, a full disk told apart, and the hidden files of
    killed writers cleared away."""

    def test_a_new_target_never_replaces(self):
        src = self.quadrants("q.jpg")
        self.write("taken.jpg", b"theirs")
        os.symlink("nowhere.jpg", self.path("dangling.jpg"))
        for name in ("taken.jpg", "dangling.jpg"):
            with self.subTest(target=name):
                before = sorted(os.listdir(self.dir))
                rc, err = self.run_tool("20x0", "0", src, self.path(name),
                                        env=NEW)
                self.assertEqual(rc, EXIT_TAKEN, err)
                self.assertIn(name, err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertEqual(sorted(os.listdir(self.dir)), before)
        self.assertEqual(self.read("taken.jpg"), b"theirs")
        self.assertFalse(os.path.exists(self.path("nowhere.jpg")))
        rc, err = self.run_tool("20x0", "0", src, self.path("free.jpg"),
                                env=NEW)
        self.assertEqual(rc, EXIT_OK, err)
        # Any other value, or none, replaces as before.
        for value in ("0", "", "yes"):
            rc, err = self.run_tool("20x0", "0", src, self.path("taken.jpg"),
                                    env={"PIXELGRIND_NEW_TARGET": value})
            self.assertEqual(rc, EXIT_OK, err)
        self.assertEqual(identify(self.path("taken.jpg"), "%w %h"), "20 13")

    def test_a_name_taken_while_the_tool_works_stays_as_it_is(self):
        """Another program creates the target while the tool writes its
        nameless file: the tool ends with 6 and the other file stays."""
        src = self.path("noise.png")
        magick("-size", "400x300", "xc:", "+noise", "Random", src)
        target = self.path("big.tif")
        raced = 0
        for _ in range(5):
            p = subprocess.Popen([TOOL, "2400x1800", "0", src, target],
                                 stdin=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE,
                                 env={**os.environ, **NEW})
            fds = f"/proc/{p.pid}/fd"
            writing = False
            while p.poll() is None and not writing:
                try:
                    writing = any(
                        os.readlink(os.path.join(fds, fd)).startswith(
                            self.dir + "/") and "noise" not in
                        os.readlink(os.path.join(fds, fd))
                        for fd in os.listdir(fds))
                except OSError:
                    pass
            try:
                fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL)
                os.write(fd, b"theirs")
                os.close(fd)
                planted = True
            except FileExistsError:
                planted = False  # the tool was quicker: try again
            rc = p.wait(timeout=60)
            err = p.stderr.read().decode(errors="replace")
            p.stderr.close()
            if planted:
                raced += 1
                self.assertEqual(rc, EXIT_TAKEN, err)
                self.assertEqual(self.read("big.tif"), b"theirs")
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 ["big.tif", "noise.png"])
                break
            self.assertEqual(rc, EXIT_OK, err)
            os.unlink(target)
        self.assertGreater(raced, 0, "the tool always finished first")

    def test_a_full_disk_has_an_exit_code_of_its_own(self):
        """A small file system of its own, in a private mount namespace that
        ends with the run, so that nothing is left mounted."""
        if not shutil.which("unshare"):
            self.skipTest("no unshare")
        probe = subprocess.run(["unshare", "-Urm", "true"],
                               stderr=subprocess.DEVNULL)
        if probe.returncode != 0:
            self.skipTest("no private mount namespaces here")
        src = self.path("noise.png")
        magick("-size", "400x300", "xc:", "+noise", "Random", src)
        os.mkdir(self.path("small"))
        self.write("small/old.png", b"old contents")
        for name in ("new.png", "old.png"):
            with self.subTest(target=name):
                script = ('mount -t tmpfs -o size=64k none "$1" && '
                          'printf "old contents" > "$1/old.png" && '
                          'shift && "$@"; rc=$?; ls -A "$0" >&2; exit $rc')
                rc, err = self.run_tool(
                    "400x0", "0", src, self.path("small/" + name),
                    prefix=("unshare", "-Urm", "sh", "-c", script,
                            self.path("small"), self.path("small")))
                self.assertEqual(rc, EXIT_FULL, err)
                self.assertIn("No space left", err)
                # What the tool left in the small file system: only the old
                # file, listed on the last line by the script.
                self.assertEqual(err.splitlines()[-1], "old.png", err)
        self.assertEqual(os.listdir(self.path("small")), ["old.png"])

    def test_hidden_files_of_ended_writers_are_cleared(self):
        src = self.quadrants("q.jpg")
        os.mkdir(self.path("out"))
        dead = dead_pid()
        stale = f".marbelquist-{dead}-0123abcd.part"
        live = f".marbelquist-{os.getpid()}-0123abcd.part"
        old = ".marbelquist-0123abcd.part"
        for name in (stale, live, old):
            self.write("out/" + name, b"x")
        self.write(stale, b"another folder")
        rc, err = self.run_tool("20x0", "0", src, self.path("out/a.jpg"))
        self.assertEqual(rc, EXIT_OK, err)
        self.assertEqual(sorted(os.listdir(self.path("out"))),
                         sorted([live, old, "a.jpg"]))
        self.assertTrue(os.path.exists(self.path(stale)))


if __name__ == "__main__":
    unittest.main()
