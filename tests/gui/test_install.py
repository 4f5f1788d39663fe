"""Installation: the per-user layout, the installed launcher, the .deb."""

import glob
import os
import subprocess
import tempfile
import unittest

from harness import BIN_DIR, INFO_TITLE, MAIN_TITLE, Session

BUILD_DIR = os.path.dirname(os.path.abspath(BIN_DIR))
SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(
    os.path.dirname(__file__), "..", ".."))


class InstallTest(unittest.TestCase):
    def test_per_user_install_runs_from_its_launcher(self):
        with Session() as s:
            prefix = os.path.join(s.home, ".local")
            subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix],
                           check=True, capture_output=True)
            prog_dir = os.path.join(prefix, "opt", "marbelquist")
            for name in ("marbelquist", "LICENSE"):
                self.assertTrue(os.path.isfile(os.path.join(prog_dir, name)), name)
            if os.path.exists(os.path.join(BIN_DIR, "pixelGrind")):
                self.assertTrue(os.access(os.path.join(prog_dir, "pixelGrind"),
                                          os.X_OK))
            launcher = os.path.join(prefix, "bin", "marbelquist")
            self.assertTrue(os.path.islink(launcher))
            for size in (16, 32, 48, 256):
                self.assertTrue(os.path.isfile(os.path.join(
                    prefix, "share", "icons", "hicolor", f"{size}x{size}",
                    "apps", "marbelquist.png")))
            entry = os.path.join(prefix, "share", "applications",
                                 "marbelquist.desktop")
            out = subprocess.run(["desktop-file-validate", entry],
                                 capture_output=True, text=True)
            self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
            with open(entry) as f:
                self.assertIn(f"Exec={launcher}\n", f.read())

            app = s.start(program=launcher)
            wid = s.wait_window(MAIN_TITLE)
            self.assertEqual(app.cwd(), os.path.realpath(prog_dir))
            # The program ends when its last window closes.
            s.close_window(s.wait_window(INFO_TITLE))
            s.close_window(wid)
            self.assertEqual(app.wait(), 0)
            self.assertTrue(os.path.isfile(os.path.join(prog_dir,
                                                        "pg_config.dat")))

    def test_debian_package_holds_the_system_wide_layout(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([os.path.join(SOURCE_DIR, "scripts", "package"), out],
                           check=True, capture_output=True)
            deb, = glob.glob(os.path.join(out, "*.deb"))
            contents = subprocess.run(["dpkg-deb", "--contents", deb],
                                      check=True, capture_output=True,
                                      text=True).stdout
            expected = ["./usr/lib/marbelquist/marbelquist",
                        "./usr/lib/marbelquist/LICENSE",
                        "./usr/bin/marbelquist -> ../lib/marbelquist/marbelquist",
                        "./usr/share/applications/marbelquist.desktop",
                        "./usr/share/icons/hicolor/256x256/apps/marbelquist.png"]
            if os.path.exists(os.path.join(SOURCE_DIR, "tools", "pixelgrind",
                                           "CMakeLists.txt")):
                expected.append("./usr/lib/marbelquist/pixelGrind")
            for path in expected:
                self.assertIn(path, contents)
            depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"],
                                     check=True, capture_output=True,
                                     text=True).stdout
            for lib in ("libfltk1.3", "libvips42"):
                self.assertIn(lib, depends)


if __name__ == "__main__":
    unittest.main()
