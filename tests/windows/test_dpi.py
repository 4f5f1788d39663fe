"""The program on a high-density screen under wine: its manifest declares
per-monitor DPI awareness (v2), so Windows leaves the drawing to it rather
than stretching a bitmap, and at 144 and 192 DPI (wine's LogPixels) the
main window is drawn at 1.5 and 2 times its size. Screenshots of both runs land in the test
output folder."""

import os
import shutil
import subprocess
import tempfile
import unittest

from wine_harness import BIN_DIR, MAIN_TITLE, start_wine, wait_until, wine

DROP = os.path.join(BIN_DIR, "drop_files.exe")
OUTPUT = os.environ.get("MQ_TEST_OUTPUT", tempfile.gettempdir())
DESKTOP = "HKCU\\Control Panel\\Desktop"


def set_dpi(dpi):
    r = wine("reg", "add", DESKTOP, "/v", "LogPixels", "/t", "REG_DWORD",
             "/d", str(dpi), "/f")
    assert r.returncode == 0, r.err


def window_size(title):
    """Width and height of the X window with this title, inside its frame."""
    out = subprocess.run(["xwininfo", "-name", title], capture_output=True,
                         text=True, timeout=20).stdout
    size = {}
    for line in out.splitlines():
        key, _, value = line.strip().partition(":")
        if key in ("Width", "Height"):
            size[key] = int(value)
    return size.get("Width"), size.get("Height"), out


class DpiWine(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="mq-wine-dpi-")
        self.addCleanup(shutil.rmtree, self.root, True)
        for exe in ("marbelquist.exe", "pixelGrind.exe"):
            shutil.copy2(os.path.join(BIN_DIR, exe), self.root)
        os.makedirs(OUTPUT, exist_ok=True)

    def test_manifest_declares_per_monitor_awareness(self):
        with open(os.path.join(BIN_DIR, "marbelquist.exe"), "rb") as f:
            data = f.read()
        start = data.find(b"<assembly")
        manifest = data[start:data.find(b"</assembly>", start)].decode()
        self.assertIn(">PerMonitorV2, PerMonitor</dpiAwareness>", manifest)
        self.assertIn(">true/pm</dpiAware>", manifest)

    def run_at(self, dpi):
        set_dpi(dpi)
        with open(os.path.join(self.root, "pg_config.dat"), "wb") as f:
            f.write(b"40 40\nC:\\\n0\n0\n0.5\n[NAME]\n")
        app = start_wine(os.path.join(self.root, "marbelquist.exe"),
                         cwd=self.root,
                         log=os.path.join(self.root, f"run-{dpi}.log"))
        self.addCleanup(lambda: app.poll() is None and app.kill())
        wait_until(lambda: wine(DROP, "--shown", MAIN_TITLE).returncode == 0,
                   timeout=60, what="the main window")
        # The information window, shown over it at start, out of the way.
        self.assertEqual(wine(DROP, "--close", "Information").returncode, 0)
        wait_until(lambda: wine(DROP, "--shown", "Information").returncode
                   == 1, timeout=30, what="the information window to go")
        w, h, info = wait_until(
            lambda: (lambda s: s if s[0] else None)(window_size(MAIN_TITLE)),
            timeout=30, what="the window's geometry")
        window_id = [l for l in info.splitlines() if "Window id" in l][0]
        shot = os.path.join(OUTPUT, f"windows-main-{dpi}dpi.png")

        # Where the information window was, the main window is drawn anew
        # a moment after it has gone; until then the X server shows black
        # there. The window is light grey with dark text.
        def repainted():
            subprocess.run(["import", "-window", window_id.split()[3], shot],
                           check=True, timeout=30)
            mean = subprocess.run(
                ["convert", shot, "-colorspace", "gray", "-format",
                 "%[fx:mean]", "info:"], check=True, capture_output=True,
                text=True, timeout=30).stdout
            return float(mean) > 0.7
        wait_until(repainted, timeout=30, what="the main window drawn whole")
        self.assertEqual(wine(DROP, "--close", MAIN_TITLE).returncode, 0)
        self.assertEqual(app.wait(timeout=60), 0)
        return w, h

    def test_the_window_grows_with_the_dpi(self):
        # 100 %, 150 % and 200 %: the labels' fit at these scales, in the
        # faces Windows gives the program, is ui_tests' TextFit.
        self.addCleanup(set_dpi, 96)
        for dpi in (96, 144, 192):
            with self.subTest(dpi=dpi):
                w, h = self.run_at(dpi)
                self.assertLessEqual(abs(w - round(640 * dpi / 96)), 1,
                                     (w, h))
                self.assertLessEqual(abs(h - round(185 * dpi / 96)), 1,
                                     (w, h))

if __name__ == "__main__":
    unittest.main()
