"""Start-up, the main window and ending, with the real program."""

import os
import subprocess
import unittest

from harness import INFO_TITLE, MAIN_TITLE, Session, wait_until


def pixels(path, geometry):
    """Raw RGB bytes of a region of a PNG, through ImageMagick."""
    x, y, w, h = geometry
    return subprocess.run(
        ["convert", path, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "rgb:-"],
        capture_output=True, check=True).stdout


def main_window_alone(s):
    """Waits for the main window and closes the information window that
    opens over it, so that the main window is visible and the program ends
    when it is closed."""
    wid = s.wait_window(MAIN_TITLE)
    s.close_window(s.wait_window(INFO_TITLE))
    s.wait_window_gone(INFO_TITLE)
    return wid


class StartupTest(unittest.TestCase):
    def test_started_from_elsewhere_works_in_its_own_folder(self):
        for how in ("absolute", "relative"):
            with self.subTest(how=how), Session() as s:
                program = s.program if how == "absolute" else \
                    os.path.relpath(s.program, s.elsewhere)
                app = s.start(program=program)
                wid = main_window_alone(s)
                _, _, w, h = s.geometry(wid)
                self.assertEqual((w, h), (640, 185))
                self.assertEqual(app.cwd(), os.path.realpath(s.prog_dir))
                s.close_window(wid)
                self.assertEqual(app.wait(), 0)

    def test_program_folder_that_cannot_be_entered_is_fatal(self):
        with Session() as s:
            # A program whose folder is gone: it cannot go there.
            app = s.start_from_removed_folder()
            alert = wait_until(lambda: [w for w, _ in s.windows()
                                        if s.is_viewable(w)],
                               what="the alert")[0]
            s.screenshot("fatal-chdir", alert)
            self.assertIsNone(s.find_window(MAIN_TITLE))
            s.close_window(alert)
            self.assertEqual(app.wait(), 1)

    def test_windows_carry_the_program_class(self):
        # Docks and task bars tie a window to its desktop entry through
        # WM_CLASS; FLTK's default, "FLTK", ties it to nothing.
        with Session() as s:
            app = s.start()
            windows = {"main": s.wait_window(MAIN_TITLE),
                       "information": s.wait_window(INFO_TITLE)}
            for name, wid in windows.items():
                with self.subTest(window=name):
                    self.assertEqual(s.wm_class(wid),
                                     ("marbelquist", "Marbelquist"))
            s.close_window(windows["information"])
            s.close_window(windows["main"])
            self.assertEqual(app.wait(), 0)

    def test_geometry_switch_places_the_window(self):
        with Session() as s:
            app = s.start(args=["-geometry", "+300+200"])
            wid = main_window_alone(s)
            s.wait_geometry(wid, (300, 200, 640, 185))
            s.close_window(wid)
            self.assertEqual(app.wait(), 0)

    # A name on the command line is a file to process, as from a file
    # manager's "Open with"; one that leads to nothing is passed over like
    # an empty drop entry, and the drop hides the information window.
    def test_missing_file_argument_does_not_stop_start_up(self):
        with Session() as s:
            app = s.start(args=["/tmp/no such holiday photo.jpg"])
            wid = s.wait_window(MAIN_TITLE)
            s.wait_window_gone(INFO_TITLE)
            self.assertNotIn("options", app.stderr().lower())
            s.close_window(wid)
            self.assertEqual(app.wait(), 0)

    def test_unknown_switch_is_named_and_start_up_goes_on(self):
        with Session() as s:
            app = s.start(args=["-no-such-switch"])
            wid = main_window_alone(s)
            self.assertIn("options", app.stderr().lower())
            s.close_window(wid)
            self.assertEqual(app.wait(), 0)

    def test_escape_closes_and_ends_with_status_zero(self):
        with Session() as s:
            app = s.start(args=["-geometry", "+50+50"])
            wid = main_window_alone(s)
            s.click_in(wid, 320, 160)
            s.key("Escape")
            self.assertEqual(app.wait(), 0)

    def test_leaves_no_toolkit_preferences(self):
        # Started, used and closed: nothing of the toolkit's own in the
        # user's folders, which no uninstall would remove.
        with Session() as s:
            config = os.path.join(s.home, "config")
            s.env["XDG_CONFIG_HOME"] = config
            app = s.start()
            wid = main_window_alone(s)
            s.click_in(wid, 320, 160)
            s.close_window(wid)
            self.assertEqual(app.wait(), 0)
            left = [os.path.join(d, n) for d, dirs, files in os.walk(s.home)
                    for n in dirs + files if "fltk" in n]
            self.assertEqual(left, [])

    def test_kbd_switch_turns_visible_focus_on(self):
        # Tab onto the Set button: only with visible focus does it take the
        # focus and draw its dotted frame.
        shots = {}
        for switch in ("-nokbd", "-kbd"):
            with Session() as s:
                app = s.start(args=[switch, "-geometry", "+0+0"])
                wid = main_window_alone(s)
                s.click_in(wid, 200, 27)   # into the output folder field
                s.key("Tab")
                s.x("sleep", "0.3")
                shots[switch] = pixels(s.screenshot(f"focus{switch}"),
                                       (590, 15, 40, 25))
                s.close_window(wid)
                self.assertEqual(app.wait(), 0)
        self.assertNotEqual(shots["-nokbd"], shots["-kbd"])

    def test_first_run_values_and_look(self):
        with Session() as s:
            app = s.start(args=["-geometry", "+0+0"])
            wid = main_window_alone(s)
            s.x("sleep", "0.3")
            path = s.screenshot("main_window", wid)
            self.assertTrue(os.path.getsize(path) > 0)
            s.close_window(wid)
            self.assertEqual(app.wait(), 0)


if __name__ == "__main__":
    unittest.main()
