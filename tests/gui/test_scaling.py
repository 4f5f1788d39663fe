"""The windows at the desktop's scale under X11: as the toolkit's switch,
Xft.dpi or the user's zoom sets it, every window's geometry scaled exactly,
the icon at the sizes those scales need. Screenshots of each scale land in
the test output."""

import re
import unittest

from harness import INFO_TITLE, MAIN_TITLE, Session, wait_until

# The specified geometry of the main and information windows.
MAIN = (640, 185)
INFO = (295, 300)


def scaled(size, factor):
    # The toolkit cuts a fractional pixel off.
    return tuple(int(v * factor) for v in size)


class ScalingTest(unittest.TestCase):
    def start(self, s, env=None, resources=None):
        if resources:
            s.set_x_resources(resources)
        s.env.update(env or {})
        app = s.start()
        main = s.wait_window(MAIN_TITLE)
        info = s.wait_window(INFO_TITLE)
        return app, main, info

    def test_each_way_of_setting_the_scale_scales_every_window_exactly(self):
        cases = [
            # name, environment, X resources, factor
            ("x1", {}, None, 1),
            ("x2", {"FLTK_SCALING_FACTOR": "2"}, None, 2),
            ("dpi144", {}, "Xft.dpi:\t144\n", 1.5),
            ("dpi192", {}, "Xft.dpi:\t192\n", 2),
        ]
        for name, env, resources, factor in cases:
            with self.subTest(name), Session(screen="2560x1600x24") as s:
                app, main, info = self.start(s, env, resources)
                wait_until(lambda: s.geometry(main)[2:] ==
                           scaled(MAIN, factor), what="main window size")
                self.assertEqual(s.geometry(info)[2:], scaled(INFO, factor))
                # The information window is centred over the main window,
                # as at scale 1.
                mx, my, mw, mh = s.geometry(main)
                ix, iy, iw, ih = s.geometry(info)
                self.assertLessEqual(abs((mx + mw / 2) - (ix + iw / 2)),
                                     factor + 1)
                self.assertLessEqual(abs((my + mh / 2) - (iy + ih / 2)),
                                     factor + 1)
                s.screenshot(f"scale-{name}-information", info)
                s.close_window(info)
                s.wait_window_gone(INFO_TITLE)
                s.screenshot(f"scale-{name}-main", main)
                s.close_window(main)
                self.assertEqual(app.wait(), 0)

    def test_ctrl_plus_and_minus_zoom_every_window_and_ctrl_0_resets(self):
        with Session(screen="2560x1600x24") as s:
            app, main, info = self.start(s, {"FLTK_SCALING_FACTOR": "2"})
            s.close_window(info)
            s.wait_window_gone(INFO_TITLE)
            # The keys go to the widget with the focus: a click in the New
            # Name field gives it.
            s.click_in(main, 2 * 110, 2 * 72)
            # The zoom steps by a tenth of the desktop's scale (1.1, 0.9 ...
            # times it), and Ctrl+0 goes back to the desktop's.
            for keys, factor in (("ctrl+plus", 2.2), ("ctrl+minus", 2),
                                 ("ctrl+minus", 1.8), ("ctrl+0", 2)):
                with self.subTest(keys=keys):
                    s.key(keys)
                    wait_until(lambda: s.geometry(main)[2:] ==
                               scaled(MAIN, factor),
                               what=f"main window at {factor}")
                    if keys == "ctrl+plus":
                        s.screenshot("scale-x2-zoomed-main", main)
            s.close_window(main)
            self.assertEqual(app.wait(), 0)

    def test_the_icon_comes_in_every_size_a_scale_needs(self):
        with Session() as s:
            app, main, info = self.start(s)
            for wid in (main, info):
                out = s.x("xprop", "-id", wid, "_NET_WM_ICON")
                sizes = {int(a) for a, b in
                         re.findall(r"Icon \((\d+) x (\d+)\)", out) if a == b}
                self.assertLessEqual({16, 24, 32, 48, 64}, sizes)
            app.kill()


if __name__ == "__main__":
    unittest.main()
