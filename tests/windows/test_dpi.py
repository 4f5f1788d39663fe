"""The program on a high-density screen under wine: its manifest declares
per-monitor DPI awareness (v2), so Windows leaves the drawing to it rather
than stretching a bitmap, and at 144 DPI (wine's LogPixels) the main window
is drawn at 1.5 times its size. Screenshots of both runs land in the test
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
        subprocess.run(["import", "-window", window_id.split()[3], shot],
                       check=True, timeout=30)
        self.assertEqual(wine(DROP, "--close", MAIN_TITLE).returncode, 0)
        self.assertEqual(app.wait(timeout=60), 0)
        return w, h

    def test_at_144_dpi_the_window_is_one_and_a_half_times_larger(self):
        self.addCleanup(set_dpi, 96)
        w96, h96 = self.run_at(96)
        self.assertEqual((w96, h96), (640, 185))
        w144, h144 = self.run_at(144)
        self.assertLessEqual(abs(w144 - 960), 1, (w144, h144))
        self.assertLessEqual(abs(h144 - round(185 * 1.5)), 1, (w144, h144))


if __name__ == "__main__":
    unittest.main()
