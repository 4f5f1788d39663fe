"""The information window, the settings file and the output folder chooser,
with the real program."""

import ctypes
import os
import re
import time
import unittest

from harness import BIN_DIR, INFO_TITLE, MAIN_TITLE, Session, wait_until

DIALOG_TITLE = "Choose the output folder"

# Where the buttons of the information window are, from its top-left corner.
CONTINUE = (75, 260)
VISIT_WEBPAGE = (220, 260)
# The Set button and the size fields of the main window.
SET_BUTTON = (610, 27)
NEW_WIDTH = (120, 122)
NEW_NAME = (260, 72)


def gtk_available():
    """FLTK shows GTK's folder dialog only when it can load GTK 2."""
    try:
        ctypes.CDLL("libgtk-x11-2.0.so.0")
        return True
    except OSError:
        return False


def use_fltk_chooser(session):
    """FLTK's user option that turns GTK's dialog off, in the session's HOME,
    so that FLTK's own chooser is tested also where GTK is installed."""
    folder = os.path.join(session.home, ".fltk", "fltk.org")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "fltk.prefs"), "w") as f:
        f.write("; FLTK preferences file format 1.0\n"
                "; vendor: fltk.org\n; application: fltk\n\n"
                "[.]\n\n[./options]\n\nFNFCUsesGTK:0\n")


def chooser_kinds():
    return (["gtk"] if gtk_available() else []) + ["fltk"]


def configured(name, fallback):
    """A CMake cache value of the build under test."""
    cache = os.path.join(BIN_DIR, "..", "CMakeCache.txt")
    try:
        with open(cache, encoding="utf-8") as f:
            m = re.search(rf"^{name}:STRING=(.*)$", f.read(), re.M)
            return m.group(1) if m else fallback
    except OSError:
        return fallback


def saved(session):
    with open(session.settings_path(), "rb") as f:
        return f.read().decode("latin-1")


def close_all(test, session, app, *titles):
    """Closes the windows by their close boxes; the program must then end
    with status 0."""
    for title in titles:
        wid = session.find_window(title)
        if wid:
            session.close_window(wid)
    test.assertEqual(app.wait(), 0, app.stderr())


class InfoWindowTest(unittest.TestCase):
    def test_centred_over_the_main_window(self):
        # Rows: first settings line, main window, information window. The
        # centring is computed from the position the settings file gives;
        # FLTK then keeps every new window's title bar on the screen (x at
        # least 1, y at least 20), which is all that shows of a negative one.
        rows = [("100 100", (100, 100), (272, 42)),
                ("101 301", (101, 301), (273, 243)),   # 273.5, 243.5
                ("-100 -100", (1, 20), (72, 20))]      # 72.5, -157.5
        for line, main_at, info_at in rows:
            with self.subTest(line=line), Session() as s:
                s.write_settings(line + "\n")
                app = s.start()
                main = s.wait_window(MAIN_TITLE)
                info = s.wait_window(INFO_TITLE)
                s.wait_geometry(main, main_at + (640, 185))
                s.wait_geometry(info, info_at + (295, 300))
                close_all(self, s, app, INFO_TITLE, MAIN_TITLE)

    # A saved position at the ends of what an int holds: the program starts
    # (the centring does not overflow) and the information window is
    # within reach on the screen.
    def test_extreme_saved_positions_keep_the_information_window_on_screen(self):
        for line in ("2147483647 2147483647", "-2147483648 -2147483648"):
            with self.subTest(line=line), Session() as s:
                s.write_settings(line + "\n")
                app = s.start()
                info = s.wait_window(INFO_TITLE)
                x, y, w, h = s.geometry(info)
                self.assertTrue(x < 1280 and x + w > 0 and y < 1024 and
                                y + h > 0, (x, y, w, h))
                close_all(self, s, app, INFO_TITLE, MAIN_TITLE)

    def test_over_the_main_window_on_every_start(self):
        # With and without a window manager: on a first run the main window
        # opens in the middle of the screen and the information window over
        # it; a saved position and -geometry still place the main window.
        # Openbox frames both alike, so their frames' centres are compared.
        starts = [("first run", None, [], None),
                  ("saved position", "300 200\n", [], (300, 200)),
                  ("-geometry", None, ["-geometry", "+120+80"], (120, 80))]
        for wm in (False, True):
            for name, settings, args, main_at in starts:
                with self.subTest(window_manager=wm, start=name), \
                        Session(window_manager=wm) as s:
                    if settings:
                        s.write_settings(settings)
                    app = s.start(args=args)
                    main = s.wait_window(MAIN_TITLE)
                    info = s.wait_window(INFO_TITLE)

                    def centres_agree():
                        mx, my, mw, mh = s.frame_geometry(main)
                        ix, iy, iw, ih = s.frame_geometry(info)
                        return (abs((mx + mw / 2) - (ix + iw / 2)) <= 2 and
                                abs((my + mh / 2) - (iy + ih / 2)) <= 2)
                    try:
                        wait_until(centres_agree, timeout=5,
                                   what="the windows' centres to agree")
                    finally:
                        if wm and name == "first run":
                            s.screenshot("first_run_under_openbox")
                    # Openbox keeps the window itself where it was asked
                    # to be and puts its frame around it.
                    mx, my, mw, mh = s.geometry(main)
                    if main_at is None:
                        self.assertLessEqual(abs(mx + mw / 2 - 1280 / 2), 1)
                        self.assertLessEqual(abs(my + mh / 2 - 1024 / 2), 1)
                    else:
                        self.assertEqual((mx, my), main_at)
                    close_all(self, s, app, INFO_TITLE, MAIN_TITLE)

    def test_title_settles_and_continue_hides_the_window(self):
        with Session() as s:
            s.write_settings("100 100\n")
            app = s.start()
            info = s.wait_window(INFO_TITLE)
            # The bounce lasts about two seconds; afterwards the title stays.
            def settled():
                with open(s.screenshot("info_window", info), "rb") as f:
                    before = f.read()
                time.sleep(0.3)
                with open(s.screenshot("info_window", info), "rb") as f:
                    return f.read() == before
            time.sleep(2)
            wait_until(settled, timeout=15, what="the title to settle")

            s.click_in(info, *CONTINUE)
            s.wait_window_gone(INFO_TITLE)
            self.assertTrue(app.running())
            self.assertIsNotNone(s.find_window(MAIN_TITLE))
            close_all(self, s, app, MAIN_TITLE)

    def test_visit_webpage_hands_the_address_to_the_desktop(self):
        # A stand-in for xdg-open records what it is given. Whether it
        # succeeds, fails, or there is no handler at all, the program shows
        # nothing and the window stays.
        page = configured("MQ_WEBPAGE", None)
        for handler in ("succeeds", "fails", "missing"):
            with self.subTest(handler=handler), Session() as s:
                tools = os.path.join(s.root, "tools")
                os.makedirs(tools)
                record = os.path.join(s.root, "opened.txt")
                if handler != "missing":
                    script = os.path.join(tools, "xdg-open")
                    with open(script, "w") as f:
                        f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" > {record}.tmp\n'
                                f'mv {record}.tmp {record}\n'
                                f'exit {1 if handler == "fails" else 0}\n')
                    os.chmod(script, 0o755)
                s.write_settings("100 100\n")
                # Only the program gets this PATH; the X tools need theirs.
                path = s.env["PATH"]
                s.env["PATH"] = tools + (
                    "" if handler == "missing" else ":" + path)
                try:
                    app = s.start()
                finally:
                    s.env["PATH"] = path
                info = s.wait_window(INFO_TITLE)
                before = {w for w, _ in s.windows()}
                s.click_in(info, *VISIT_WEBPAGE)
                if handler == "missing":
                    time.sleep(1)
                else:
                    wait_until(lambda: os.path.exists(record),
                               what="the handler to run")
                    with open(record) as f:
                        opened = f.read().strip()
                    if page:
                        self.assertEqual(opened, page)
                    else:
                        self.assertTrue(opened.startswith("http"), opened)
                time.sleep(0.5)
                new = [t for w, t in s.windows()
                       if w not in before and s.is_viewable(w)]
                self.assertEqual(new, [])
                self.assertEqual(s.find_window(INFO_TITLE), info)
                close_all(self, s, app, INFO_TITLE, MAIN_TITLE)


class SettingsFileTest(unittest.TestCase):
    def test_restored_at_start_and_written_back(self):
        with Session() as s:
            s.write_settings("300 200\r\n/srv/b\xe9r\xe9nice\r\n640\r\n480\r\n"
                             "0.123456\r\n[NAME]_#.jpg\r\n")
            app = s.start()
            main = s.wait_window(MAIN_TITLE)
            s.wait_geometry(main, (300, 200, 640, 185))
            s.wait_window(INFO_TITLE)
            close_all(self, s, app, MAIN_TITLE, INFO_TITLE)
            self.assertEqual(saved(s), "300 200\n/srv/b\xe9r\xe9nice\n640\n"
                                       "480\n0.12346\n[NAME]_#.jpg\n")

    def test_closing_both_windows_saves_in_the_program_folder(self):
        with Session() as s:
            app = s.start(args=["-geometry", "+120+80"])
            main = s.wait_window(MAIN_TITLE)
            s.wait_geometry(main, (120, 80, 640, 185))
            info = s.wait_window(INFO_TITLE)
            s.click_in(info, *CONTINUE)
            s.wait_window_gone(INFO_TITLE)

            s.click_in(main, *NEW_WIDTH)
            s.key("ctrl+a")
            s.type_text("800")
            s.click_in(main, *NEW_NAME)
            s.key("ctrl+a")
            s.type_text("holiday_#.jpg")
            s.key("Tab")

            close_all(self, s, app, MAIN_TITLE)
            self.assertEqual(saved(s), f"120 80\n{s.home}\n800\n0\n0.00000\n"
                                       "holiday_#.jpg\n")
            # Nowhere else, and no temporary file left beside it.
            self.assertEqual(os.listdir(s.elsewhere), [])
            self.assertIn("pg_config.dat", os.listdir(s.prog_dir))
            self.assertLessEqual(set(os.listdir(s.prog_dir)),
                                 {"pg_config.dat", "marbelquist", *s.tools})

    def test_main_window_closed_first_keeps_the_program_running(self):
        with Session() as s:
            s.write_settings("100 100\n")
            app = s.start()
            s.wait_window(INFO_TITLE)
            s.close_window(s.wait_window(MAIN_TITLE))
            s.wait_window_gone(MAIN_TITLE)
            time.sleep(0.3)
            self.assertTrue(app.running())
            with open(s.settings_path()) as f:
                self.assertEqual(f.read(), "100 100\n")   # not yet written
            close_all(self, s, app, INFO_TITLE)
            self.assertTrue(saved(s).startswith("100 100\n"))


class FolderChooserTest(unittest.TestCase):
    """Set, with GTK's dialog where GTK 2 is installed and with FLTK's own
    chooser always."""

    def run_set(self, kind, folder, act):
        """Starts with folder as the output folder, presses Set, lets act
        work the dialog and returns the output folder that the program saved
        at its end, and the session."""
        with Session() as s:
            if kind == "fltk":
                use_fltk_chooser(s)
            folder = folder(s) if callable(folder) else folder
            s.write_settings(f"100 300\n{folder}\n")
            app = s.start()
            main = s.wait_window(MAIN_TITLE)
            s.close_window(s.wait_window(INFO_TITLE))
            s.wait_window_gone(INFO_TITLE)

            s.click_in(main, *SET_BUTTON)
            dialog = s.wait_window(DIALOG_TITLE)
            time.sleep(0.5)   # let the dialog list its folder
            act(s, dialog)
            s.wait_window_gone(DIALOG_TITLE)
            # FLTK drops what reaches its windows while GTK's dialog runs;
            # give it a moment to be back in its own loop.
            time.sleep(0.5)
            close_all(self, s, app, MAIN_TITLE)
            return saved(s).split("\n")[1], s

    @staticmethod
    def press(*keys):
        return lambda s, dialog: s.key(*keys)

    def test_cancel_leaves_the_folder_unchanged(self):
        # A folder too long for the dialog starts it in the program's folder,
        # so a confirm would have changed the field.
        long_folder = "/" + "d" * 300
        for kind in chooser_kinds():
            with self.subTest(kind=kind):
                result, _ = self.run_set(kind, long_folder, self.press("Escape"))
                self.assertEqual(result, long_folder)

    def test_opens_at_the_output_folder(self):
        def target(s):
            path = os.path.join(s.home, "Pictures", "out")
            os.makedirs(path)
            return path
        for kind in chooser_kinds():
            with self.subTest(kind=kind):
                result, s = self.run_set(kind, target, self.press("Return"))
                self.assertEqual(result, os.path.join(s.home, "Pictures", "out"))

    def test_too_long_folder_starts_in_the_program_folder(self):
        for kind in chooser_kinds():
            with self.subTest(kind=kind):
                result, s = self.run_set(kind, "/" + "d" * 300,
                                         self.press("Return"))
                self.assertEqual(result, os.path.realpath(s.prog_dir))

    def test_missing_folder_starts_at_its_nearest_parent(self):
        for kind in chooser_kinds():
            with self.subTest(kind=kind):
                result, s = self.run_set(
                    kind, lambda s: os.path.join(s.home, "gone", "deeper"),
                    self.press("Return"))
                self.assertEqual(result, s.home)

    def test_another_folder_replaces_the_text(self):
        # GTK: its location field takes a typed path. FLTK's chooser
        # completes names while one types, so there the test goes up one
        # level through the list's "../" entry instead.
        def gtk_other(s, dialog):
            other = os.path.join(s.home, "Other Folder")
            os.makedirs(other)
            s.key("ctrl+l")
            s.type_text(other)
            s.key("Return")

        def fltk_up(s, dialog):
            x, y, _, _ = s.geometry(dialog)
            s.x("xdotool", "mousemove", "--sync", str(x + 40), str(y + 57))
            s.x("xdotool", "click", "--repeat", "2", "--delay", "80", "1")
            time.sleep(0.5)
            s.key("Return")

        def out(s):
            path = os.path.join(s.home, "Pictures", "out")
            os.makedirs(path)
            return path

        for kind in chooser_kinds():
            with self.subTest(kind=kind):
                if kind == "gtk":
                    result, s = self.run_set(kind, out, gtk_other)
                    self.assertEqual(result,
                                     os.path.join(s.home, "Other Folder"))
                else:
                    result, s = self.run_set(kind, out, fltk_up)
                    self.assertEqual(result, os.path.join(s.home, "Pictures"))


if __name__ == "__main__":
    unittest.main()
