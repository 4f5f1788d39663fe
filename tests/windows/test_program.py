"""marbelquist.exe under wine with its own X server: the main window with
its title, files dropped as the shell drops them (WM_DROPFILES), resized by
the real pixelGrind.exe into the output folder under the template's names,
the counter going on with the next drop, and the settings written beside
the program when it ends."""

import glob
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

from wine_harness import (BIN_DIR, MAIN_TITLE, identify, log_tail,
                          start_wine, wait_until, win_path, wine)

DROP = os.path.join(BIN_DIR, "drop_files.exe")
ANSWER = os.path.join(BIN_DIR, "answer_box.exe")
SEND = os.path.join(BIN_DIR, "send_copydata.exe")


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
        return self.launch()

    def launch(self):
        """The program started from another folder, its main window up."""
        app = start_wine(os.path.join(self.prog, "marbelquist.exe"),
                         cwd=self.elsewhere,
                         log=os.path.join(self.root, "program.log"))
        self.addCleanup(lambda: app.poll() is None and app.kill())
        wait_until(lambda: wine(DROP, "--shown", MAIN_TITLE).returncode == 0,
                   timeout=60, what="the main window")
        return app

    def wait_idle(self):
        """Idle again: the batch has returned and drops are taken. When it
        is not, the failure says what the program shows and what wine
        reported, which tells a box still open from a window gone."""
        try:
            wait_until(lambda: wine(DROP, "--accepts", MAIN_TITLE).returncode
                       == 0, timeout=120, what="the end of the batch")
        except AssertionError as e:
            shown = [line.strip() for line in x_window_titles().splitlines()
                     if '"' in line and "has no name" not in line]
            raise AssertionError(
                f"{e}; --accepts: "
                f"{wine(DROP, '--accepts', MAIN_TITLE).returncode}; windows: "
                f"{shown}; wine: "
                f"{log_tail(os.path.join(self.root, 'program.log'))}") from None

    def close(self, app):
        self.wait_idle()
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


    def test_settings_beside_a_read_only_program_are_read(self):
        # A program folder nobody may write, root included: immutable, as a
        # read-only medium is. Its settings serve, and saving puts the
        # user's own copy in the roaming application data.
        shipped = (f"100 100\r\n{win_path(self.out)}\r\n48\r\n0\r\n0.5\r\n"
                   "shipped_#.png\r\n").encode("latin-1")
        beside = os.path.join(self.prog, "pg_config.dat")
        with open(beside, "wb") as f:
            f.write(shipped)
        locked = [beside, self.prog]
        if subprocess.run(["chattr", "+i", *locked],
                          capture_output=True).returncode != 0:
            subprocess.run(["chattr", "-i", *locked], capture_output=True)
            self.skipTest("no immutable files on this file system")
        self.addCleanup(subprocess.run, ["chattr", "-i", *locked],
                        capture_output=True)
        roaming = glob.glob(os.path.join(os.environ["WINEPREFIX"], "drive_c",
                                         "users", "*", "AppData", "Roaming"))
        self.assertEqual(len(roaming), 1, roaming)
        own = os.path.join(roaming[0], "Marbelquist")
        self.addCleanup(shutil.rmtree, own, True)

        app = self.launch()
        r = wine(DROP, MAIN_TITLE, self.source("a.png", "96x96"))
        self.assertEqual(r.returncode, 0, r.err)
        wait_until(lambda: os.listdir(self.out) == ["shipped_1.png"],
                   timeout=60, what="the image under the shipped template")
        self.assertEqual(identify(os.path.join(self.out, "shipped_1.png")),
                         "PNG 48 48")
        self.close(app)

        with open(os.path.join(own, "pg_config.dat"), "rb") as f:
            lines = f.read().decode("latin-1").split("\r\n")
        self.assertEqual(lines[1:], [win_path(self.out), "48", "0", "0.50000",
                                     "shipped_#.png", ""])
        with open(beside, "rb") as f:
            self.assertEqual(f.read(), shipped)
        self.assertEqual(sorted(os.listdir(self.prog)),
                         ["marbelquist.exe", "pg_config.dat",
                          "pixelGrind.exe"])

    def long_folder(self, base, length):
        """Folders below base to a Windows name of exactly length
        characters."""
        path = base
        while len(win_path(path)) < length:
            left = length - len(win_path(path)) - 1
            path = os.path.join(path, "d" * (50 if left > 60 else left))
        os.makedirs(path)
        self.assertEqual(len(win_path(path)), length)
        return path

    def test_rename_only_past_260_characters(self):
        # A 333-character source, a 256-character output folder: both past
        # what the system's A functions take.
        out = self.long_folder(os.path.join(self.root, "long out"), 256)
        folder = self.long_folder(os.path.join(self.root, "long in"), 333 - 6)
        source = os.path.join(folder, "a.jpg")
        subprocess.run(["convert", "-size", "32x32", "gradient:red-blue",
                        source], check=True)
        self.assertEqual(len(win_path(source)), 333)
        with open(os.path.join(self.prog, "pg_config.dat"), "wb") as f:
            f.write(f"100 100\r\n{win_path(out)}\r\n0\r\n0\r\n0.5\r\n"
                    "[NAME]_##\r\n".encode("latin-1"))
        app = self.launch()
        r = wine(DROP, MAIN_TITLE, win_path(source))
        self.assertEqual(r.returncode, 0, r.err)
        wait_until(lambda: os.listdir(out) == ["a_01.jpg"], timeout=60,
                   what="the copy in the long folder")
        self.close(app)
        with open(source, "rb") as a, \
                open(os.path.join(out, "a_01.jpg"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertEqual(os.listdir(out), ["a_01.jpg"])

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
        app = self.launch()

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
                self.wait_idle()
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

    def test_question_is_titled_and_centred_over_the_main_window(self):
        # The pointer in a corner of the screen, far from the main window:
        # the box still opens over the window, with the program's name.
        with open(os.path.join(self.prog, "pg_config.dat"), "wb") as f:
            f.write(f"420 300\r\n{win_path(self.out)}\r\n0\r\n0\r\n0.5\r\n"
                    "[NAME]_#\r\n".encode("latin-1"))
        with open(os.path.join(self.out, "a_1.jpg"), "wb") as f:
            f.write(b"the user's file")
        source = self.source("a.jpg", "32x32")
        app = self.launch()
        self.assertEqual(wine(ANSWER, "--pointer", "0", "0").returncode, 0)
        r = wine(DROP, MAIN_TITLE, source)
        self.assertEqual(r.returncode, 0, r.err)
        # Found by its title, "Marbelquist".
        wait_until(lambda: wine(ANSWER, "--shown", MAIN_TITLE).returncode
                   == 0, timeout=60, what="the question")
        where = wine(ANSWER, "--where", MAIN_TITLE)
        self.assertEqual(where.returncode, 0, where.err)
        (bx, by, bw, bh), (mx, my, mw, mh) = [
            tuple(map(int, line.split())) for line in where.out.split("\n")
            if line.strip()]
        output = os.environ.get("MQ_TEST_OUTPUT", tempfile.gettempdir())
        os.makedirs(output, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(
            output, "windows-message-box-over-main-window.png")],
            check=True, timeout=30)
        self.assertLessEqual(abs((bx + bw / 2) - (mx + mw / 2)), 2, where.out)
        self.assertLessEqual(abs((by + bh / 2) - (my + mh / 2)), 2, where.out)
        self.assertEqual(wine(ANSWER, "--escape", MAIN_TITLE).returncode, 0)
        self.close(app)
        with open(os.path.join(self.out, "a_1.jpg"), "rb") as f:
            self.assertEqual(f.read(), b"the user's file")

    def test_a_start_with_files_hands_them_to_the_running_program(self):
        # As Explorer's "Open with" starts the program for each file: the
        # later starts end, their files are the running program's next
        # drops, counting on from where it is, never asking to overwrite.
        app = self.start("[NAME]_#.png")
        windows = x_window_titles().count(MAIN_TITLE)
        self.assertGreater(windows, 0)
        exe = os.path.join(self.prog, "marbelquist.exe")
        for n, name in enumerate(("one.png", "two.jpg"), 1):
            with self.subTest(start=n):
                later = wine(exe, self.source(name, "80x40"),
                             cwd=self.elsewhere, timeout=60)
                self.assertEqual(later.returncode, 0, later.err)
                stem = os.path.splitext(name)[0]
                wait_until(lambda: f"{stem}_{n}.png" in os.listdir(self.out),
                           timeout=60, what=f"{stem}_{n}.png")
                self.assertEqual(x_window_titles().count(MAIN_TITLE), windows)
                self.assertEqual(wine(ANSWER, "--shown", MAIN_TITLE)
                                 .returncode, 1)
        self.close(app)
        self.assertEqual(sorted(os.listdir(self.out)),
                         ["one_1.png", "two_2.png"])
        self.assertEqual(sorted(os.listdir(self.prog)),
                         ["marbelquist.exe", "pg_config.dat",
                          "pixelGrind.exe"])

    def test_starts_at_once_make_one_program(self):
        # Explorer's "Open with" on a selection starts the program once per
        # file, all at once: one of them goes on, the others hand over.
        with open(os.path.join(self.prog, "pg_config.dat"), "wb") as f:
            f.write(f"100 100\n{win_path(self.out)}\n64\n0\n0.5\n"
                    "[NAME]_#.png\n".encode("utf-8"))
        exe = os.path.join(self.prog, "marbelquist.exe")
        sources = [self.source(f"{n}.png", "80x40") for n in "abc"]
        starts = [start_wine(exe, source, cwd=self.elsewhere,
                             log=os.path.join(self.root, f"start-{i}.log"))
                  for i, source in enumerate(sources)]
        for start in starts:
            self.addCleanup(lambda p=start: p.poll() is None and p.kill())
        wait_until(lambda: len(os.listdir(self.out)) == 3, timeout=120,
                   what="three resized images")
        outputs = os.listdir(self.out)
        self.assertEqual(sorted(o.split("_")[0] for o in outputs),
                         ["a", "b", "c"])
        self.assertEqual(sorted(o.split("_")[1] for o in outputs),
                         ["1.png", "2.png", "3.png"])
        running = wait_until(
            lambda: (lambda r: r if len(r) == 1 else None)(
                [p for p in starts if p.poll() is None]),
            timeout=60, what="one program left")
        for start in starts:
            if start is not running[0]:
                self.assertEqual(start.returncode, 0)
        self.close(running[0])

    def test_the_hand_over_window_takes_only_whole_messages(self):
        # What arrives by WM_COPYDATA is checked: the tag, the whole
        # message; a name that is not a whole UTF-8 path names nothing.
        def message(*paths):
            data = b"MQH1" + struct.pack("<I", len(paths))
            for p in paths:
                data += struct.pack("<I", len(p)) + p
            return data
        tag = "0x3148514D"
        good = self.source("good.png", "80x40").encode()
        app = self.start("[NAME]_#.png")
        for what, number, data, answer in (
                ("another tag", "0x1", message(good), "0"),
                ("cut short", tag, message(good)[:-1], "0"),
                ("a byte more", tag, message(good) + b"!", "0"),
                ("another format", tag, b"MQH2" + message(good)[4:], "0"),
                ("nothing", tag, b"", "0"),
                ("a relative name", tag, message(b"good.png"), "1"),
                ("not UTF-8", tag, message(good[:-4] + b"\xff.png"), "1"),
                ("a whole path", tag, message(good), "1")):
            with self.subTest(what):
                r = wine(SEND, number, data.hex())
                self.assertEqual((r.returncode, r.out.strip()), (0, answer),
                                 r.err)
        wait_until(lambda: os.listdir(self.out), timeout=60,
                   what="the whole path's image")
        self.close(app)
        # Only the whole path's file; the names that name nothing were
        # passed over as a start's missing file is.
        outputs = os.listdir(self.out)
        self.assertEqual(len(outputs), 1, outputs)
        self.assertTrue(outputs[0].startswith("good_"), outputs)

    def test_files_handed_over_during_a_batch_come_after_it(self):
        # Large enough that the batch lasts while the start hands over.
        first = [self.source(f"big{i}.png", "3000x2000") for i in range(3)]
        app = self.start("out_#.jpg", width="3000")
        r = wine(DROP, MAIN_TITLE, *first)
        self.assertEqual(r.returncode, 0, r.err)
        wait_until(lambda: wine(DROP, "--shown", "Working on ").returncode
                   == 0, timeout=60, what="the batch")
        later = wine(os.path.join(self.prog, "marbelquist.exe"),
                     self.source("small.png", "80x40"), cwd=self.elsewhere,
                     timeout=60)
        self.assertEqual(later.returncode, 0, later.err)
        wait_until(lambda: "out_4.jpg" in os.listdir(self.out), timeout=300,
                   what="the handed-over file after the batch")
        self.assertEqual(identify(os.path.join(self.out, "out_4.jpg")),
                         "JPEG 3000 1500")
        self.close(app)
        self.assertEqual(sorted(os.listdir(self.out)),
                         [f"out_{i}.jpg" for i in range(1, 5)])


if __name__ == "__main__":
    unittest.main()
