"""marbelquist.exe under wine with its own X server: the main window with
its title, files dropped as the shell drops them (WM_DROPFILES), resized by
the real pixelGrind.exe into the output folder under the template's names,
the counter going on with the next drop, and the settings written beside
the program when it ends."""

import os
import shutil
import subprocess
import tempfile
import unittest

from wine_harness import (BIN_DIR, MAIN_TITLE, identify, log_tail,
                          start_wine, wait_until, win_path, wine)

DROP = os.path.join(BIN_DIR, "drop_files.exe")
ANSWER = os.path.join(BIN_DIR, "answer_box.exe")


def x_window_titles():
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True,
                         text=True, timeout=20).stdout
    return out


class ProgramWine(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="mq-wine-app-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.prog = os.path.join(self.root, "prog")
        self.src = os.path.join(self.root, "in")
        self.out = os.path.join(self.root, "out folder")
        self.elsewhere = os.path.join(self.root, "elsewhere")
        for d in (self.prog, self.src, self.out, self.elsewhere):
            os.makedirs(d)
        for exe in ("marbelquist.exe", "pixelGrind.exe"):
            shutil.copy2(os.path.join(BIN_DIR, exe), self.prog)

    def source(self, name, size):
        path = os.path.join(self.src, name)
        subprocess.run(["convert", "-size", size, "gradient:red-blue", path],
                       check=True)
        return win_path(path)

    def settings(self):
        with open(os.path.join(self.prog, "pg_config.dat"), "rb") as f:
            return f.read().decode("latin-1").splitlines()

    def test_drops_are_resized_and_settings_kept(self):
        # One resizer run at a time, and several side by side.
        for runs in ("1", "4"):
            with self.subTest(runs=runs):
                os.environ["MARBELQUIST_TOOL_RUNS"] = runs
                try:
                    self.drops_are_resized_and_settings_kept()
                finally:
                    del os.environ["MARBELQUIST_TOOL_RUNS"]
                for name in os.listdir(self.out):
                    os.unlink(os.path.join(self.out, name))
                os.unlink(os.path.join(self.prog, "pg_config.dat"))

    def drops_are_resized_and_settings_kept(self):
        with open(os.path.join(self.prog, "pg_config.dat"), "wb") as f:
            f.write(f"100 100\n{win_path(self.out)}\n64\n0\n0.5\n"
                    "small_##.png\n".encode("latin-1"))
        log = os.path.join(self.root, "program.log")
        # Started from another folder: the program finds its resizer and
        # its settings beside itself.
        app = start_wine(os.path.join(self.prog, "marbelquist.exe"),
                         cwd=self.elsewhere, log=log)
        self.addCleanup(lambda: app.poll() is None and app.kill())

        # Shown with its title, for Windows and on the X display.
        wait_until(lambda: wine(DROP, "--shown", MAIN_TITLE).returncode == 0,
                   timeout=60, what="the main window")
        self.assertIn(MAIN_TITLE, x_window_titles())
        first = [self.source("wide shot.jpg", "320x200"),
                 self.source("tall 'one'.png", "100x300")]
        r = wine(DROP, MAIN_TITLE, *first)
        self.assertEqual(r.returncode, 0, r.err)
        outputs = lambda: sorted(os.listdir(self.out))
        wait_until(lambda: outputs() == ["small_01.png", "small_02.png"],
                   timeout=60, what="two resized images")
        # Width 64, height 0: the height follows the proportions.
        self.assertEqual(
            [identify(os.path.join(self.out, n)) for n in outputs()],
            ["PNG 64 40", "PNG 64 192"])

        # The counter goes on where the last drop ended, once that drop
        # has ended: a drop during a batch is refused.
        wait_until(lambda: wine(DROP, "--shown", "Working on ").returncode
                   == 1, timeout=60, what="the end of the batch")
        r = wine(DROP, MAIN_TITLE, self.source("third.webp", "128x128"))
        self.assertEqual(r.returncode, 0, r.err)
        wait_until(lambda: "small_03.png" in outputs(), timeout=60,
                   what="the third image")
        self.assertEqual(identify(os.path.join(self.out, "small_03.png")),
                         "PNG 64 64")

        # Closed from outside, as the title bar's button does, once the
        # batch is over: the progress window is modal while it runs.
        self.close(app)
        settings = self.settings()
        self.assertEqual(settings[1:], [win_path(self.out), "64", "0",
                                        "0.50000", "small_##.png"])
        self.assertEqual(sorted(os.listdir(self.prog)),
                         ["marbelquist.exe", "pg_config.dat",
                          "pixelGrind.exe"])
        self.assertEqual(sorted(os.listdir(self.src)),
                         ["tall 'one'.png", "third.webp", "wide shot.jpg"])
        for name in os.listdir(self.src):
            os.unlink(os.path.join(self.src, name))
        # Nor the toolkit's own preferences, for the user (AppData) or the
        # machine (ProgramData), which no uninstall would remove.
        drive = os.path.join(os.environ["WINEPREFIX"], "drive_c")
        self.assertEqual([os.path.join(d, n) for d, dirs, _ in os.walk(drive)
                          for n in dirs if n == "fltk.org"], [])

    def start(self, template, width="64"):
        with open(os.path.join(self.prog, "pg_config.dat"), "wb") as f:
            f.write(f"100 100\n{win_path(self.out)}\n{width}\n0\n0.5\n"
                    f"{template}\n".encode("utf-8"))
        app = start_wine(os.path.join(self.prog, "marbelquist.exe"),
                         cwd=self.elsewhere,
                         log=os.path.join(self.root, "program.log"))
        self.addCleanup(lambda: app.poll() is None and app.kill())
        wait_until(lambda: wine(DROP, "--shown", MAIN_TITLE).returncode == 0,
                   timeout=60, what="the main window")
        return app

    def close(self, app):
        # Idle again: the batch has returned and drops are taken.
        wait_until(lambda: wine(DROP, "--accepts", MAIN_TITLE).returncode
                   == 0, timeout=120, what="the end of the batch")
        self.assertEqual(wine(DROP, "--close", MAIN_TITLE).returncode, 0)
        self.assertEqual(app.wait(timeout=60), 0,
                         log_tail(os.path.join(self.root, "program.log")))

    def test_names_of_any_script_arrive_whole(self):
        # Explorer's drop blocks are wide: names outside every ANSI code
        # page come through as they are.
        names = ["Größe ändern – ñ.png", "写真 ☀.jpg", "Ελλάδα.webp"]
        app = self.start("[NAME]_#.png")
        r = wine(DROP, MAIN_TITLE, *[self.source(n, "80x40") for n in names])
        self.assertEqual(r.returncode, 0, r.err)
        expected = sorted(f"{os.path.splitext(n)[0]}_{i}.png"
                          for i, n in enumerate(names, 1))
        wait_until(lambda: sorted(os.listdir(self.out)) == expected,
                   timeout=60, what="three resized images")
        for name in expected:
            self.assertEqual(identify(os.path.join(self.out, name)),
                             "PNG 64 32")
        self.close(app)

    def test_a_drop_during_a_batch_is_refused_where_it_is_seen(self):
        # Large enough that the batch lasts while the windows are looked at.
        first = [self.source(f"big{i}.png", "3000x2000") for i in range(6)]
        app = self.start("out_#.jpg", width="3000")
        self.assertEqual(wine(DROP, "--accepts", MAIN_TITLE).returncode, 0)
        r = wine(DROP, MAIN_TITLE, *first)
        self.assertEqual(r.returncode, 0, r.err)
        wait_until(lambda: wine(DROP, "--shown", "Working on ").returncode
                   == 0, timeout=60, what="the batch")
        # The shell is told: a drag over the window shows as not accepted.
        self.assertEqual(wine(DROP, "--accepts", MAIN_TITLE).returncode, 1)
        wait_until(lambda: wine(DROP, "--shown", "Working on ").returncode
                   == 1, timeout=300, what="the end of the batch")
        wait_until(lambda: wine(DROP, "--accepts", MAIN_TITLE).returncode
                   == 0, timeout=60, what="drops taken again")
        self.close(app)
        self.assertEqual(sorted(os.listdir(self.out)),
                         [f"out_{i}.jpg" for i in range(1, 7)])


    def test_dismissed_overwrite_question_keeps_the_file(self):
        # Rename only, so that what a replacement would write is known: the
        # source's own bytes.
        with open(os.path.join(self.prog, "pg_config.dat"), "wb") as f:
            f.write(f"100 100\r\n{win_path(self.out)}\r\n0\r\n0\r\n0.5\r\n"
                    "[NAME]_##\r\n".encode("latin-1"))
        kept = {}
        for n in (1, 2):
            kept[f"a_0{n}.jpg"] = f"the user's file {n}".encode()
            with open(os.path.join(self.out, f"a_0{n}.jpg"), "wb") as f:
                f.write(kept[f"a_0{n}.jpg"])
        source = self.source("a.jpg", "32x32")
        app = start_wine(os.path.join(self.prog, "marbelquist.exe"),
                         cwd=self.elsewhere,
                         log=os.path.join(self.root, "program.log"))
        self.addCleanup(lambda: app.poll() is None and app.kill())
        wait_until(lambda: wine(DROP, "--shown", MAIN_TITLE).returncode == 0,
                   timeout=60, what="the main window")

        # Each drop asks about the next counter's file, a_01 then a_02.
        for how in ("--escape", "--close"):
            with self.subTest(how=how):
                r = wine(DROP, MAIN_TITLE, source)
                self.assertEqual(r.returncode, 0, r.err)
                wait_until(lambda: wine(ANSWER, "--shown", MAIN_TITLE)
                           .returncode == 0, timeout=60, what="the question")
                self.assertEqual(wine(ANSWER, how, MAIN_TITLE).returncode, 0)
                wait_until(lambda: wine(ANSWER, "--shown", MAIN_TITLE)
                           .returncode == 1, timeout=60, what="the answer")
                # Idle again: the batch has returned and drops are taken.
                wait_until(lambda: wine(DROP, "--accepts", MAIN_TITLE)
                           .returncode == 0, timeout=120,
                           what="the end of the batch")
        for name, data in kept.items():
            with open(os.path.join(self.out, name), "rb") as f:
                self.assertEqual(f.read(), data, name)
        self.assertEqual(sorted(os.listdir(self.out)), sorted(kept))

        self.close(app)
        # Written back as Windows writes text: every line ends in CR LF.
        with open(os.path.join(self.prog, "pg_config.dat"), "rb") as f:
            lines = f.read().decode("latin-1").split("\r\n")
        self.assertEqual(lines[1:], [win_path(self.out), "0", "0", "0.50000",
                                     "[NAME]_##", ""])
        self.assertNotIn("\n", "".join(lines))


if __name__ == "__main__":
    unittest.main()
