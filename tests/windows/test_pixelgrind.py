"""pixelGrind.exe under wine: the formats of its own path and those of the
system's codecs (wine has them for BMP, GIF, ICO, JPEG, PNG and TIFF), EXIF
orientation and ICC profiles, names no shell could pass unharmed, and its
exit codes and messages."""

import importlib.util
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

from wine_harness import BIN_DIR, identify, win_path, wine

# The Linux tests' hand-made ICC profile.
_spec = importlib.util.spec_from_file_location(
    "linux_pixelgrind_tests",
    os.path.join(os.path.dirname(__file__), "..", "pixelgrind",
                 "test_pixelgrind.py"))
_linux = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_linux)
icc_profile = _linux.icc_profile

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

    def test_system_codecs_read_and_write(self):
        rows = [
            # source (made by ImageMagick), request, target, expected
            ("a.bmp", "100x0", "a-out.png", "PNG 100 50"),
            ("b.gif", "0x25", "b-out.jpg", "JPEG 50 25"),
            ("c.tif", "40x40", "c-out.webp", "WEBP 40 40"),
            ("d.ico", "32x0", "d-out.png", "PNG 32 32"),
            ("e.jpg", "50x0", "e-out.bmp", "BMP3 50 25"),
            ("f.png", "50x0", "f-out.gif", "GIF 50 25"),
            ("g.jpg", "64x0", "g-out.tif", "TIFF 64 32"),
            ("h.gif", "64x0", "h-out.tiff", "TIFF 64 32"),
            ("i.tif", "20x0", "i-out.bmp", "BMP3 20 10"),
        ]
        for source, request, target, expected in rows:
            with self.subTest(source=source, target=target):
                size = "64x64" if source.endswith(".ico") else "200x100"
                src = self.image(source, size)
                out = os.path.join(self.root, target)
                r = self.grind(request, src, out)
                self.assertEqual(r.returncode, EXIT_OK, r.err)
                got = identify(out)
                if expected.startswith("BMP"):
                    got = got.replace("BMP ", "BMP3 ", 1)
                self.assertEqual(got, expected)

    def test_an_icon_gives_its_largest_image(self):
        small = os.path.join(self.root, "small.png")
        large = os.path.join(self.root, "large.png")
        subprocess.run(["convert", "-size", "16x16", "xc:red", small],
                       check=True)
        subprocess.run(["convert", "-size", "64x64", "xc:blue", large],
                       check=True)
        icon = os.path.join(self.root, "two.ico")
        subprocess.run(["convert", small, large, icon], check=True)
        out = os.path.join(self.root, "icon.png")
        r = self.grind("32x0", icon, out, sharpen="0")
        self.assertEqual(r.returncode, EXIT_OK, r.err)
        colour = subprocess.run(
            ["convert", out, "-format", "%[pixel:p{16,16}]", "info:"],
            check=True, capture_output=True, text=True).stdout
        self.assertIn(colour, ("blue", "srgb(0,0,255)", "srgba(0,0,255,1)"))

    def test_transparency_survives_the_system_codecs(self):
        # Read from a GIF's palette, and written into one.
        for source, target in (("clear.gif", "clear.png"),
                               ("clear2.png", "clear2.gif")):
            with self.subTest(source=source, target=target):
                src = os.path.join(self.root, source)
                subprocess.run(["convert", "-size", "80x40", "xc:none",
                                "-fill", "red", "-draw",
                                "rectangle 0,0 39,39", src], check=True)
                out = os.path.join(self.root, target)
                r = self.grind("40x0", src, out, sharpen="0")
                self.assertEqual(r.returncode, EXIT_OK, r.err)
                alpha = subprocess.run(
                    ["convert", out, "-format",
                     "%[fx:p{5,5}.a] %[fx:p{35,5}.a]", "info:"],
                    check=True, capture_output=True, text=True).stdout
                self.assertEqual(alpha.split(), ["1", "0"])

    def test_an_animated_gif_keeps_its_frames_delays_loops_and_clear_pixels(self):
        # 80x40: the left half red over a clear canvas; a blue square drawn
        # on it in a rectangle of its own, then cleared; a lime corner.
        src = os.path.join(self.root, "anim.gif")
        subprocess.run(
            ["convert", "-dispose", "none", "-delay", "20",
             "(", "-size", "80x40", "xc:none", "-fill", "red", "-draw",
             "rectangle 0,0 39,39", ")",
             "-dispose", "background", "-delay", "50",
             "(", "-size", "20x20", "xc:blue", "-repage", "80x40+50+10", ")",
             "-dispose", "none", "-delay", "110",
             "(", "-size", "10x10", "xc:lime", "-repage", "80x40+0+0", ")",
             "-loop", "3", src], check=True)
        out = os.path.join(self.root, "half.gif")
        r = self.grind("40x0", src, out, sharpen="0")
        self.assertEqual(r.returncode, EXIT_OK, r.err)
        frames = subprocess.run(
            ["identify", "-format", "%w %h %T\n", out], check=True,
            capture_output=True, text=True).stdout.split("\n")[:-1]
        self.assertEqual(frames, ["40 20 20", "40 20 50", "40 20 110"])

        def loop_count(path):
            with open(path, "rb") as f:
                data = f.read()
            at = data.index(b"NETSCAPE2.0") + 11
            return data[at + 2] | data[at + 3] << 8

        self.assertEqual(loop_count(out), loop_count(src))
        # Each frame as drawn: (the red half, a pixel in the right half as
        # colour and alpha, the corner).
        seen = []
        for i in range(3):
            seen.append(subprocess.run(
                ["convert", f"{out}[{i}]", "-format",
                 "%[fx:p{5,5}.r>0.9] %[fx:p{30,10}.b>0.9] "
                 "%[fx:p{30,10}.a] %[fx:p{2,2}.g>0.9]", "info:"],
                check=True, capture_output=True, text=True).stdout.split())
        self.assertEqual(seen, [["1", "0", "0", "0"], ["1", "1", "1", "0"],
                                ["1", "0", "0", "1"]])

    def test_orientation_and_profile_of_a_tiff(self):
        profile = os.path.join(self.root, "p.icc")
        with open(profile, "wb") as f:
            f.write(icc_profile())
        src = self.image("turned.tif", "200x100")
        subprocess.run(["convert", src, "-orient", "RightTop", "-profile",
                        profile, src], check=True)
        for target in ("upright.png", "upright.tif"):
            with self.subTest(target=target):
                out = os.path.join(self.root, target)
                r = self.grind("50x0", src, out)
                self.assertEqual(r.returncode, EXIT_OK, r.err)
                # Stored 200x100, shown turned a quarter: 100x200, so 50x100.
                self.assertEqual(identify(out).split()[1:], ["50", "100"])
                if target.endswith(".tif"):
                    # Wine's TIFF encoder stores no profile (Windows' does);
                    # the pixels are converted to sRGB instead.
                    continue
                kept = out + ".icc"
                subprocess.run(["convert", out, kept], check=True)
                with open(kept, "rb") as f:
                    self.assertEqual(f.read(), icc_profile())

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

    def test_paths_past_260_characters(self):
        # Folders whose Windows names run to 300 characters and more: past
        # what the system's functions take without their long form.
        deep = os.path.join(self.root, "a" * 120, "b" * 120, "c" * 60)
        os.makedirs(deep)
        self.assertGreater(len(win_path(deep)), 300)
        near = self.image("near.jpg")
        far = self.image(os.path.join(deep, "far source.jpg"))
        rows = [
            # source, target
            (far, os.path.join(self.root, "from-far.png")),
            (near, os.path.join(deep, "to-far.jpg")),
            (far, os.path.join(deep, "far to far.gif")),
        ]
        for source, target in rows:
            with self.subTest(source=len(win_path(source)),
                              target=len(win_path(target))):
                r = self.grind("40x0", source, target)
                self.assertEqual(r.returncode, EXIT_OK, r.err)
                self.assertEqual(identify(target).split()[1:], ["40", "20"])
        self.assertEqual(sorted(os.listdir(deep)),
                         ["far source.jpg", "far to far.gif", "to-far.jpg"])

    def test_exit_codes_and_nothing_left(self):
        src = self.image("s.jpg")
        cut = {}
        for ext in ("bmp", "gif", "tif"):
            whole = self.image(f"whole.{ext}")
            cut[ext] = os.path.join(self.root, f"cut.{ext}")
            with open(whole, "rb") as f, open(cut[ext], "wb") as g:
                g.write(f.read()[:300 if ext == "gif" else 3000])
        raw = os.path.join(self.root, "x.cr3")
        with open(raw, "wb") as f:
            f.write(b"\0\0\0\x18ftypcrx " + bytes(range(256)) * 4)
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
            # What the system has no codec for.
            ("unknown source", ["10x0", "0.5", win_path(raw),
                                win_path(j("x.jpg"))], EXIT_SOURCE),
        ] + [
            (f"cut {ext}", ["10x0", "0.5", win_path(path),
                            win_path(j("x.png"))], EXIT_SOURCE)
            for ext, path in sorted(cut.items())
        ] + [
            ("folder as source", ["10x0", "0.5", win_path(self.root),
                                  win_path(j("x.jpg"))], EXIT_SOURCE),
            ("device as source", ["10x0", "0.5", "NUL", win_path(j("x.jpg"))],
             EXIT_SOURCE),
            ("unknown target", ["10x0", "0.5", win_path(src),
                                win_path(j("x.xyz"))], EXIT_TYPE),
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
                # In the user's words: no library's name.
                for word in ("WIC", "libvips", "HRESULT", "codec"):
                    self.assertNotIn(word, r.err)
                if what == "unknown source":
                    self.assertIn(
                        "'x.cr3' is in a format this computer cannot read",
                        r.err)
                if what.startswith("cut "):
                    self.assertIn("the image is damaged or incomplete", r.err)
                if what == "unknown target":
                    self.assertIn("this computer cannot write .xyz files",
                                  r.err)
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
