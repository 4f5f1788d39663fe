"""pixelGrind.exe under wine: the formats of its own path, EXIF
orientation, names no shell could pass unharmed, and its exit codes."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest

from wine_harness import BIN_DIR, identify, win_path, wine

TOOL = os.path.join(BIN_DIR, "pixelGrind.exe")
EXIT_OK, EXIT_ARGS, EXIT_SOURCE, EXIT_TYPE, EXIT_WRITE = 0, 2, 3, 4, 5
EXIT_TAKEN = 6


def exif_orientation(orientation):
    """An APP1 segment with a little-endian EXIF block: IFD0 holding only
    Orientation."""
    tiff = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", 1)
    tiff += struct.pack("<HHIHH", 0x0112, 3, 1, orientation, 0)
    tiff += struct.pack("<I", 0)
    body = b"Exif\0\0" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body


class PixelGrindWine(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="mq-wine-pg-")
        self.addCleanup(shutil.rmtree, self.root, True)

    def image(self, name, size="200x100", fmt=None):
        path = os.path.join(self.root, name)
        image_arg = f"{fmt}:{path}" if fmt else path
        subprocess.run(["convert", "-size", size, "gradient:red-blue", image_arg],
                       check=True)
        return path

    def grind(self, size, source, target, sharpen="0.5"):
        return wine(TOOL, size, sharpen, win_path(source), win_path(target))

    def test_formats_and_sizes(self):
        rows = [
            # source, request, target, expected
            ("a.jpg", "100x0", "a-out.jpg", "JPEG 100 50"),
            ("b.png", "0x25", "b-out.png", "PNG 50 25"),
            ("c.webp", "40x40", "c-out.webp", "WEBP 40 40"),
            ("d.png", "50x0", "d-out.jpg", "JPEG 50 25"),
            ("e.jpg", "64x0", "e-out.webp", "WEBP 64 32"),
        ]
        for source, request, target, expected in rows:
            with self.subTest(source=source, target=target):
                src = self.image(source)
                out = os.path.join(self.root, target)
                r = self.grind(request, src, out)
                self.assertEqual(r.returncode, EXIT_OK, r.err)
                self.assertEqual(identify(out), expected)

    def test_exif_orientation_turns_the_image(self):
        plain = self.image("plain.jpg", "200x100")
        with open(plain, "rb") as f:
            data = f.read()
        turned = os.path.join(self.root, "turned.jpg")
        with open(turned, "wb") as f:
            f.write(data[:2] + exif_orientation(6) + data[2:])
        out = os.path.join(self.root, "upright.jpg")
        r = self.grind("50x0", turned, out)
        self.assertEqual(r.returncode, EXIT_OK, r.err)
        # Stored 200x100, shown turned a quarter: 100x200, so 50x100.
        self.assertEqual(identify(out), "JPEG 50 100")

    def test_hostile_names_pass_whole(self):
        # Double quotes cannot be in a Windows name; everything else can.
        folder = os.path.join(self.root, "a folder; it's 100% $HOME & @")
        os.makedirs(folder)
        src = self.image(os.path.join(folder, "caf\u00e9 'x' %s.jpg"))
        out = os.path.join(folder, "out \u00e9 'y' ^&.png")
        r = self.grind("30x0", src, out)
        self.assertEqual(r.returncode, EXIT_OK, r.err)
        self.assertEqual(identify(out), "PNG 30 15")
        self.assertEqual(sorted(os.listdir(folder)),
                         sorted(["caf\u00e9 'x' %s.jpg",
                                 "out \u00e9 'y' ^&.png"]))

    def test_exit_codes_and_nothing_left(self):
        src = self.image("s.jpg")
        bmp = self.image("s.bmp")
        with open(os.path.join(self.root, "junk.jpg"), "wb") as f:
            f.write(b"\xff\xd8\xff\xe0 not really a JPEG")
        os.makedirs(os.path.join(self.root, "dir.jpg"))
        existing = os.path.join(self.root, "kept.jpg")
        with open(existing, "wb") as f:
            f.write(b"old")
        j = lambda n: os.path.join(self.root, n)
        rows = [
            ("bad size", ["10", "0.5", win_path(src), win_path(j("x.jpg"))],
             EXIT_ARGS),
            ("missing source", ["10x0", "0.5", win_path(j("none.jpg")),
                                win_path(j("x.jpg"))], EXIT_SOURCE),
            ("broken source", ["10x0", "0.5", win_path(j("junk.jpg")),
                               win_path(existing)], EXIT_SOURCE),
            # No libvips on Windows: formats without a reader of our own.
            ("BMP source", ["10x0", "0.5", win_path(bmp),
                            win_path(j("x.jpg"))], EXIT_SOURCE),
            ("folder as source", ["10x0", "0.5", win_path(self.root),
                                  win_path(j("x.jpg"))], EXIT_SOURCE),
            ("device as source", ["10x0", "0.5", "NUL", win_path(j("x.jpg"))],
             EXIT_SOURCE),
            ("TIFF target", ["10x0", "0.5", win_path(src),
                             win_path(j("x.tif"))], EXIT_TYPE),
            ("missing folder", ["10x0", "0.5", win_path(src),
                                win_path(j("no\\x.jpg"))], EXIT_WRITE),
            ("folder as target", ["10x0", "0.5", win_path(src),
                                  win_path(j("dir.jpg"))], EXIT_WRITE),
        ]
        before = sorted(os.listdir(self.root))
        for what, args, code in rows:
            with self.subTest(what):
                r = wine(TOOL, *args)
                self.assertEqual(r.returncode, code, r.err)
                self.assertTrue(r.err.startswith("pixelGrind: "), r.err)
        self.assertEqual(sorted(os.listdir(self.root)), before)
        with open(existing, "rb") as f:
            self.assertEqual(f.read(), b"old")

    def test_a_new_target_never_replaces_and_stale_files_go(self):
        src = self.image("s.jpg")
        taken = os.path.join(self.root, "taken.jpg")
        with open(taken, "wb") as f:
            f.write(b"theirs")
        # A writer process that no longer exists left this one.
        stale = os.path.join(self.root, ".marbelquist-99999992-0123abcd.part")
        with open(stale, "wb") as f:
            f.write(b"stale")
        new = {"PIXELGRIND_NEW_TARGET": "1"}
        r = wine(TOOL, "10x0", "0.5", win_path(src), win_path(taken), env=new)
        self.assertEqual(r.returncode, EXIT_TAKEN, r.err)
        self.assertIn("exists already", r.err)
        with open(taken, "rb") as f:
            self.assertEqual(f.read(), b"theirs")
        free = os.path.join(self.root, "free.jpg")
        r = wine(TOOL, "10x0", "0.5", win_path(src), win_path(free), env=new)
        self.assertEqual(r.returncode, EXIT_OK, r.err)
        self.assertEqual(identify(free), "JPEG 10 5")
        self.assertEqual(sorted(os.listdir(self.root)),
                         ["free.jpg", "s.jpg", "taken.jpg"])


if __name__ == "__main__":
    unittest.main()
