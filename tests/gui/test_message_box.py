"""The program's message boxes under a window manager: titled with the
program's name and centred over the main window, wherever the pointer is."""

import os
import unittest

from harness import INFO_TITLE, MAIN_TITLE, wait_until
from test_drop import DropSession, progress_title

BOX_TITLE = "Marbelquist"


def centre(geometry):
    x, y, w, h = geometry
    return x + w / 2, y + h / 2


class MessageBoxTest(unittest.TestCase):
    def assert_centred_over(self, s, box, main):
        # The windows inside their frames: openbox draws the same frame
        # around both.
        bx, by = centre(s.geometry(box))
        mx, my = centre(s.geometry(main))
        self.assertLessEqual(abs(bx - mx), 2, (s.geometry(box),
                                               s.geometry(main)))
        self.assertLessEqual(abs(by - my), 2, (s.geometry(box),
                                               s.geometry(main)))

    def test_question_is_titled_and_opens_over_the_main_window(self):
        # The pointer in each corner of the screen but one, and the main
        # window away from all of them: a box under the pointer would be
        # far from it.
        corners = [(0, 0), (1279, 0), (0, 1023), (1279, 1023)]
        with DropSession(window_manager=True) as s:
            s.write_settings(f"420 300\n{s.out}\n0\n0\n0.5\n[NAME]_#\n")
            app = s.start()
            main = s.wait_window(MAIN_TITLE)
            s.close_window(s.wait_window(INFO_TITLE))
            s.wait_window_gone(INFO_TITLE)
            for n, corner in enumerate(corners, 1):
                with self.subTest(pointer=corner):
                    # Each drop's file takes the next counter, whose name is
                    # taken already: the overwrite question.
                    with open(os.path.join(s.out, f"a_{n}.jpg"), "wb") as f:
                        f.write(b"old")
                    s.x("xdotool", "mousemove", "--sync", *map(str, corner))
                    r = s.drop([s.source("a.jpg")], window=main)
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                    box = s.wait_window(BOX_TITLE)
                    # The name a desktop shows in the box's title bar.
                    self.assertIn('"Marbelquist"',
                                  s.x("xprop", "-id", box, "_NET_WM_NAME"))
                    # The window manager frames and places it after the
                    # map; the test looks once it has settled.
                    wait_until(lambda: s.frame_geometry(box) !=
                               s.geometry(box), what="the box's frame")
                    if n == 1:
                        s.screenshot("message-box-over-main-window")
                    self.assert_centred_over(s, box, main)
                    s.key("Escape")
                    s.wait_window_gone(BOX_TITLE)
                    wait_until(lambda: s.find_window(progress_title("a.jpg"))
                               is None, what="the end of the batch")
            s.close_window(main)
            self.assertEqual(app.wait(), 0, app.stderr())

    def test_box_stays_on_screen_beside_a_main_window_half_off_it(self):
        with DropSession(window_manager=True) as s:
            s.write_settings(f"420 300\n{s.out}\n0\n0\n0.5\n[NAME]_#\n")
            with open(os.path.join(s.out, "a_1.jpg"), "wb") as f:
                f.write(b"old")
            app = s.start()
            main = s.wait_window(MAIN_TITLE)
            s.close_window(s.wait_window(INFO_TITLE))
            # Dragged by the user over the screen's left edge.
            s.x("xdotool", "windowmove", "--sync", main, "-450", "300")
            wait_until(lambda: s.frame_geometry(main)[0] < 0,
                       what="the main window half off the screen")
            # Dropped on the part still on the screen.
            mx, my, _, _ = s.geometry(main)
            r = s.drop([s.source("a.jpg")], window=main,
                       at=(mx + 500, my + 150))
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            box = s.wait_window(BOX_TITLE)
            wait_until(lambda: s.frame_geometry(box) != s.geometry(box),
                       what="the box's frame")
            s.screenshot("message-box-main-window-half-off-screen")
            x, y, w, h = s.frame_geometry(box)
            self.assertGreaterEqual(x, 0, (x, y, w, h))
            # Over the main window's height, as near its middle as it can.
            _, my, _, mh = s.frame_geometry(main)
            self.assertLessEqual(abs((y + h / 2) - (my + mh / 2)), 2)
            s.key("Escape")
            s.wait_window_gone(BOX_TITLE)
            s.close_window(main)
            self.assertEqual(app.wait(), 0, app.stderr())

    def test_alert_before_the_main_window_is_titled_and_centred(self):
        # A program whose folder is gone says so before any window is
        # shown: the box comes up in the middle of the screen.
        with DropSession(window_manager=True) as s:
            s.x("xdotool", "mousemove", "--sync", "0", "0")
            app = s.start_from_removed_folder()
            box = s.wait_window(BOX_TITLE)
            wait_until(lambda: s.frame_geometry(box) != s.geometry(box),
                       what="the box's frame")
            s.screenshot("alert-before-main-window")
            bx, by = centre(s.geometry(box))
            # The work area is the whole screen: openbox has no panel.
            self.assertLessEqual(abs(bx - 640), 2, s.geometry(box))
            self.assertLessEqual(abs(by - 512), 2, s.geometry(box))
            s.close_window(box)
            self.assertEqual(app.wait(), 1)


if __name__ == "__main__":
    unittest.main()
