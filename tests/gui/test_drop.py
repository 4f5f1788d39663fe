"""Files dropped on the real program by an XDND source of our own."""

import os
import shutil
import subprocess
import time
import unittest

from harness import BIN_DIR, INFO_TITLE, MAIN_TITLE, Session, wait_until

NEW_NAME = (260, 72)          # the New Name field, from the main window
ABORT = (154, 65)             # Abort Process, from the progress window
MAIN_FREE = (50, 150)         # a spot of the main window the info window
                              # does not cover when both are at start-up


# How many resizer runs the program has going at once: the test's choice,
# or one per processor (memory is plenty where the tests run).
TOOL_RUNS = int(os.environ.get("MARBELQUIST_TOOL_RUNS")
                or len(os.sched_getaffinity(0)))


def progress_title(name):
    return f"Working on {name} ..."


class DropSession(Session):
    """A session whose program works into <root>/out, with the fake tool
    installed as the resizer (the job wants it in rename-only mode too)."""

    def __init__(self, width=0, tool_sleep_ms=0, template="[NAME]_#",
                 window_manager=False):
        super().__init__(tools=(), window_manager=window_manager)
        self.width = width
        self.tool_sleep_ms = tool_sleep_ms
        self.template = template

    def __enter__(self):
        super().__enter__()
        self.out = os.path.join(self.root, "out")
        self.src = os.path.join(self.root, "in")
        os.makedirs(self.out)
        os.makedirs(self.src)
        shutil.copy2(os.path.join(BIN_DIR, "fake_pixelgrind"),
                     os.path.join(self.prog_dir, "pixelGrind"))
        self.tool_log = os.path.join(self.root, "tool.log")
        self.env.update(FAKE_PIXELGRIND_LOG=self.tool_log,
                        FAKE_PIXELGRIND_SLEEP_MS=str(self.tool_sleep_ms),
                        FAKE_PIXELGRIND_WRITE="copy")
        self.write_settings(f"100 100\n{self.out}\n{self.width}\n0\n0.5\n"
                            f"{self.template}\n")
        return self

    def source(self, name):
        path = os.path.join(self.src, name)
        with open(path, "wb") as f:
            f.write(b"bytes of " + os.fsencode(name))
        return path

    def drop(self, paths, window=None, at=None, extra=()):
        cmd = [os.path.join(BIN_DIR, "xdnd_drop")]
        if window:
            cmd += ["--window", window]
        if at:
            cmd += ["--at", str(at[0]), str(at[1])]
        cmd += list(extra) + ["--"] + list(paths)
        return subprocess.run(cmd, env=self.env, capture_output=True,
                              timeout=30)

    def outputs(self):
        return sorted(os.listdir(self.out))

    def tool_runs(self):
        try:
            with open(self.tool_log, "rb") as f:
                return f.read().count(b"run\n")
        except FileNotFoundError:
            return 0


class DropTest(unittest.TestCase):
    def start(self, s):
        app = s.start()
        main = s.wait_window(MAIN_TITLE)
        s.wait_geometry(main, (100, 100, 640, 185))
        return app, main

    def dropped(self, result):
        self.assertEqual(result.returncode, 0,
                         result.stdout + result.stderr)

    def dismiss_info(self, s):
        # Gone before the test goes on: a window still listed while its
        # close is under way would be found, and closed again, by finish().
        s.close_window(s.wait_window(INFO_TITLE))
        s.wait_window_gone(INFO_TITLE)

    def finish(self, s, app):
        for title in (INFO_TITLE, MAIN_TITLE):
            wid = s.find_window(title)
            if wid:
                s.close_window(wid)
        self.assertEqual(app.wait(), 0, app.stderr())

    def test_names_arrive_intact_and_counters_follow_on(self):
        with DropSession() as s:
            app, main = self.start(s)
            names = ["a b.jpg", "caf\u00e9 100% \"q\" 'x'.jpg", "c.jpg"]
            paths = [s.source(n) for n in names]
            x, y, _, _ = s.geometry(main)
            self.dropped(s.drop(paths, at=(x + MAIN_FREE[0],
                                           y + MAIN_FREE[1])))
            expected = ["a b_1.jpg", "caf\u00e9 100% \"q\" 'x'_2.jpg", "c_3.jpg"]
            wait_until(lambda: s.outputs() == sorted(expected),
                       what="three outputs")
            for name, out in zip(names, expected):
                with open(os.path.join(s.out, out), "rb") as f:
                    self.assertEqual(f.read(), b"bytes of " + os.fsencode(name))
            # The counter start moved to 4: the next drop begins there.
            # Also offered as text/plain, which FLTK then prefers.
            self.dropped(s.drop([s.source("d.jpg")], window=main,
                                extra=["--plain"]))
            wait_until(lambda: "d_4.jpg" in s.outputs(), what="d_4.jpg")
            self.finish(s, app)

    def test_drop_on_information_window_hides_it(self):
        with DropSession() as s:
            app, _ = self.start(s)
            info = s.wait_window(INFO_TITLE)
            self.dropped(s.drop([s.source("a.jpg")], window=info))
            s.wait_window_gone(INFO_TITLE)
            wait_until(lambda: s.outputs() == ["a_1.jpg"], what="a_1.jpg")
            self.assertTrue(app.running())
            self.finish(s, app)

    def test_drop_without_files_hides_information_window_only(self):
        with DropSession() as s:
            app, main = self.start(s)
            info = s.wait_window(INFO_TITLE)
            self.dropped(s.drop([], window=info, extra=[
                "--text", "http://example.invalid/a.jpg\r\nrelative.jpg\r\n"]))
            s.wait_window_gone(INFO_TITLE)
            self.dropped(s.drop([s.source("a.jpg")], window=main))
            wait_until(lambda: s.outputs() == ["a_1.jpg"], what="a_1.jpg")
            self.finish(s, app)

    def test_drop_over_new_name_field_leaves_it_alone(self):
        with DropSession() as s:
            app, main = self.start(s)
            self.dismiss_info(s)
            s.wait_window_gone(INFO_TITLE)
            x, y, _, _ = s.geometry(main)
            field = (NEW_NAME[0] - 70, NEW_NAME[1] - 12, 300, 24)

            def field_pixels(name):
                return subprocess.run(
                    ["convert", s.screenshot(name, main), "-crop",
                     "{2}x{3}+{0}+{1}".format(*field), "+repage", "rgb:-"],
                    capture_output=True, check=True).stdout
            # The main window repaints where the information window was only
            # after it has gone; the field is looked at once that is done.
            time.sleep(0.5)
            before = field_pixels("new_name_before_drop")
            self.dropped(s.drop([s.source("a.jpg")],
                                at=(x + NEW_NAME[0], y + NEW_NAME[1])))
            # Had the path gone into the template, its '/' would be refused
            # and nothing written.
            wait_until(lambda: s.outputs() == ["a_1.jpg"], what="a_1.jpg")
            time.sleep(0.3)
            self.assertEqual(field_pixels("new_name_after_drop"), before)
            self.finish(s, app)

    def test_second_drop_during_a_batch_is_declined(self):
        with DropSession(width=100, tool_sleep_ms=1500) as s:
            app, main = self.start(s)
            self.dismiss_info(s)
            self.dropped(s.drop([s.source("a.jpg"), s.source("b.jpg")],
                                window=main))
            # The title names the oldest file in progress, the one the
            # batch waits for: a, also while b runs beside it.
            progress = s.wait_window(progress_title("a.jpg"))
            # Centred over the main window: (100 + 320 - 153, 100 + 92 - 43).
            s.wait_geometry(progress, (267, 149, 306, 86))
            # The tool's wait gives the toolkit a turn every 100 ms, in which
            # the window is drawn.
            time.sleep(0.5)
            s.screenshot("progress_window", progress)
            for target in (progress, main):
                r = s.drop([s.source("late.jpg")], window=target)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn(b"refused", r.stdout)
            if TOOL_RUNS == 1:
                s.wait_window(progress_title("b.jpg"))
            wait_until(lambda: not any(
                t.startswith("Working on ") and s.is_viewable(w)
                for w, t in s.windows()), timeout=20, what="the batch's end")
            self.assertEqual(s.outputs(), ["a_1.jpg", "b_2.jpg"])
            self.assertEqual(s.tool_runs(), 2)
            # Once the batch is over, drops are taken again.
            self.dropped(s.drop([s.source("c.jpg")], window=main))
            wait_until(lambda: "c_3.jpg" in s.outputs(), timeout=20,
                       what="c_3.jpg")
            self.finish(s, app)

    # Abort Process while the tools run ends every run: no target is ever
    # written, no further file is started, and the counter still moves
    # past every dropped file.
    def test_abort_ends_the_running_file_and_the_batch(self):
        with DropSession(width=100, tool_sleep_ms=1500) as s:
            app, main = self.start(s)
            self.dismiss_info(s)
            names = [f"{n}.jpg" for n in "abcde"]
            self.dropped(s.drop([s.source(n) for n in names], window=main))
            # Every run that may go at once has started; the title names
            # the oldest.
            going = min(TOOL_RUNS, len(names))
            title = progress_title(names[0])
            progress = s.wait_window(title)
            s.wait_geometry(progress, (267, 149, 306, 86))
            wait_until(lambda: s.tool_runs() == going, what="the runs")
            s.click_in(progress, *ABORT)
            s.wait_window_gone(title, timeout=20)
            self.assertEqual(s.outputs(), [])
            self.assertEqual(s.tool_runs(), going)
            # The counter start moved past all five.
            self.dropped(s.drop([s.source("f.jpg")], window=main))
            wait_until(lambda: "f_6.jpg" in s.outputs(), timeout=20,
                       what="f_6.jpg")
            self.finish(s, app)

    # The whole road with the real resizer: dropped images come out sized,
    # in the template's type, under consecutive counters.
    def test_dropped_images_are_resized_into_the_output_folder(self):
        if not os.path.exists(os.path.join(BIN_DIR, "pixelGrind")):
            self.skipTest("pixelGrind is not built")
        with Session(name="real-resizer") as s:
            src = os.path.join(s.root, "in folder")
            out = os.path.join(s.root, "out")
            os.makedirs(src)
            os.makedirs(out)
            paths = []
            for name, size in (("wide shot.jpg", "320x200"),
                               ("tall.png", "100x300")):
                path = os.path.join(src, name)
                subprocess.run(["convert", "-size", size, "gradient:red-blue",
                                path], check=True)
                paths.append(path)
            s.write_settings(f"100 100\n{out}\n64\n0\n0.5\n"
                             "small_##.png\n")
            app, main = self.start(s)
            self.dropped(subprocess.run(
                [os.path.join(BIN_DIR, "xdnd_drop"), "--window", main, "--"]
                + paths, env=s.env, capture_output=True, timeout=30))
            expected = ["small_01.png", "small_02.png"]
            wait_until(lambda: sorted(os.listdir(out)) == expected,
                       timeout=30, what="two resized images")
            sizes = [subprocess.run(
                ["identify", "-format", "%m %w %h",
                 os.path.join(out, name)], capture_output=True, text=True,
                check=True).stdout for name in expected]
            # Width 64, height 0: the height follows the proportions.
            self.assertEqual(sizes, ["PNG 64 40", "PNG 64 192"])
            self.finish(s, app)

    # Files named on the command line, as a file manager's "Open with"
    # passes them, are processed once as one drop: awkward names intact, a
    # name that leads to nothing passed over with its number used up, the
    # information window hidden, and the next drop going on from there.
    def test_files_on_the_command_line_are_one_drop(self):
        with DropSession() as s:
            names = ["a b.jpg", "caf\u00e9 'q' $x;@.jpg"]
            paths = [s.source(n) for n in names]
            app = s.start(args=[paths[0], "/nowhere/missing.jpg", paths[1]])
            main = s.wait_window(MAIN_TITLE)
            expected = ["a b_1.jpg", "caf\u00e9 'q' $x;@_3.jpg"]
            wait_until(lambda: s.outputs() == sorted(expected),
                       what="two outputs")
            s.wait_window_gone(INFO_TITLE)
            self.assertEqual(s.tool_runs(), 0)
            self.dropped(s.drop([s.source("d.jpg")], window=main))
            wait_until(lambda: "d_4.jpg" in s.outputs(), what="d_4.jpg")
            self.finish(s, app)

    # Names relative to the folder the program was started in mean files
    # there, also "./-b.jpg" (the way past the switches), never the files of
    # the same name in the program's own folder.
    def test_relative_names_on_the_command_line_are_the_starting_folders(self):
        with DropSession() as s:
            os.makedirs(os.path.join(s.src, "sub"))
            for name in ("a.jpg", "-b.jpg", os.path.join("sub", "c.jpg")):
                s.source(name)
                decoy = os.path.join(s.prog_dir, name)
                os.makedirs(os.path.dirname(decoy), exist_ok=True)
                with open(decoy, "wb") as f:
                    f.write(b"the program folder's file")
            app = s.start(args=["a.jpg", "./-b.jpg", "sub/c.jpg"], cwd=s.src)
            s.wait_window(MAIN_TITLE)
            expected = {"a_1.jpg": "a.jpg", "-b_2.jpg": "-b.jpg",
                        "c_3.jpg": os.path.join("sub", "c.jpg")}
            wait_until(lambda: s.outputs() == sorted(expected),
                       what="three outputs")
            for out, name in expected.items():
                with open(os.path.join(s.out, out), "rb") as f:
                    self.assertEqual(f.read(), b"bytes of " + os.fsencode(name))
            self.assertNotIn("unknown switch", app.stderr())
            self.finish(s, app)

    # The overwrite question, dismissed with Escape or its close box, keeps
    # the existing file: only the Yes button replaces it.
    def test_dismissed_question_keeps_the_existing_file(self):
        with DropSession() as s:
            app, main = self.start(s)
            self.dismiss_info(s)
            target = os.path.join(s.out, "a_1.jpg")
            for how in ("escape", "close box"):
                with open(target, "wb") as f:
                    f.write(b"old")
                self.dropped(s.drop([s.source("a.jpg")], window=main))
                box = s.wait_window("Marbelquist")
                if how == "escape":
                    s.x("xdotool", "mousemove", "--window", box, "5", "5")
                    s.key("Escape")
                else:
                    s.close_window(box)
                s.wait_window_gone("Marbelquist")
                s.wait_window_gone(progress_title("a.jpg"))
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"old", how)
                self.assertEqual(s.outputs(), ["a_1.jpg"], how)
                # The counter moved on: set it back for the next round.
                s.close_window(main)
                self.assertEqual(app.wait(), 0, app.stderr())
                s.write_settings(f"100 100\n{s.out}\n0\n0\n0.5\n[NAME]_#\n")
                app, main = self.start(s)
                self.dismiss_info(s)
            self.finish(s, app)


if __name__ == "__main__":
    unittest.main()
