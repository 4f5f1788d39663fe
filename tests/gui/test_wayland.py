"""The program as a native Wayland client: under weston (its X11 back end,
inside the session's Xvfb, so that xdotool drives its pointer and keys),
it starts, shows its windows and message boxes, and takes a file dropped
from a Wayland drag source. FLTK_BACKEND=x11 still puts it on X11.

A Wayland client cannot be asked where its windows are, so the windows are
found on screenshots: the main window by its long white Output folder
field, the information window by its white text area, a message box by its
blue icon, the drag source by its magenta face."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse

from harness import BIN_DIR, INFO_TITLE, MAIN_TITLE, Session, wait_until

WESTON_SIZE = (1400, 1000)
SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(
    os.path.dirname(__file__), "..", ".."))


def have_weston():
    return shutil.which("weston") is not None


class WestonSession(Session):
    """A Session whose Xvfb holds a weston compositor; programs started
    from it find weston through WAYLAND_DISPLAY. Its output is `size`
    logical pixels at `scale`, so size times scale on the X server."""

    def __init__(self, size=WESTON_SIZE, scale=1, **kwargs):
        super().__init__(**kwargs)
        self.output_size = size
        self.output_scale = scale

    def __enter__(self):
        super().__enter__()
        try:
            self._start_weston()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start_weston(self):
        self.runtime = tempfile.mkdtemp(prefix="mq-wl-")
        os.chmod(self.runtime, 0o700)
        self.socket = "mq-wayland"
        self.env["XDG_RUNTIME_DIR"] = self.runtime
        w, h = self.output_size
        self.weston_log = os.path.join(self.root, "weston.log")
        with open(self.weston_log, "wb") as log:
            self.weston = subprocess.Popen(
                ["weston", "--backend=x11-backend.so", "--use-pixman",
                 f"--socket={self.socket}", f"--width={w}", f"--height={h}",
                 f"--scale={self.output_scale}", "--idle-time=0",
                 "--no-config"],
                env=self.env, stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT)

        def ready():
            if self.weston.poll() is not None:
                raise RuntimeError("weston ended at start:\n" +
                                   open(self.weston_log).read())
            return os.path.exists(os.path.join(self.runtime, self.socket))
        wait_until(ready, what="weston's socket")
        self.env["WAYLAND_DISPLAY"] = self.socket
        # The compositor's pointer follows the X pointer only after it has
        # entered its window from outside.
        k = self.output_scale
        self.x("xdotool", "mousemove", str(w * k + 50), str(h * k + 50))
        time.sleep(0.2)
        self.x("xdotool", "mousemove", str(w * k // 2), str(h * k // 2))

    def __exit__(self, *exc):
        weston = getattr(self, "weston", None)
        # The programs first: a client whose compositor goes away ends
        # with an error of its own.
        for app in self.apps:
            app.kill()
        if weston and weston.poll() is None:
            weston.terminate()
            try:
                weston.wait(timeout=5)
            except subprocess.TimeoutExpired:
                weston.kill()
                weston.wait()
        if getattr(self, "runtime", None):
            shutil.rmtree(self.runtime, ignore_errors=True)
        return super().__exit__(*exc)

    # -- what the screen shows ---------------------------------------------
    def picture(self, name):
        """A screenshot, kept in the test output, and its pixels."""
        path = self.screenshot(name)
        out = subprocess.run(["convert", path, "-depth", "8", "rgb:-"],
                             capture_output=True, check=True).stdout
        size = subprocess.run(["identify", "-format", "%w %h", path],
                              capture_output=True, text=True, check=True)
        w, h = map(int, size.stdout.split())
        return Picture(w, h, out)


class Picture:
    def __init__(self, w, h, rgb):
        self.w, self.h, self.rgb = w, h, rgb

    def runs(self, colour, min_length):
        """Horizontal runs of one colour as {(x, length): [rows]}."""
        pattern = re.compile(b"(?:" + re.escape(bytes(colour)) + b"){%d,}"
                             % min_length)
        found = {}
        stride = self.w * 3
        for y in range(self.h):
            row = self.rgb[y * stride:(y + 1) * stride]
            for m in pattern.finditer(row):
                start = m.start()
                # A match that starts inside a pixel is shifted onto one.
                shift = (-start) % 3
                length = (m.end() - start - shift) // 3
                if length >= min_length:
                    found.setdefault(((start + shift) // 3, length),
                                     []).append(y)
        return found

    def blocks(self, colour, min_width, max_width, min_rows):
        """Top-left corners and widths of rectangles of one colour."""
        return [(x, rows[0], length)
                for (x, length), rows in self.runs(colour, min_width).items()
                if length <= max_width and len(rows) >= min_rows]

    def count(self, colour):
        key = bytes(colour)
        return sum(1 for i in range(0, len(self.rgb), 3)
                   if self.rgb[i:i + 3] == key)


WHITE = (255, 255, 255)
MAGENTA = (255, 0, 255)
BLUE = (0, 0, 255)
GREEN = (0, 255, 0)


def main_window_field(pic, scale=1):
    """Where the main window's Output folder field (481 px wide inside its
    frame at scale 1) is: its inner top-left corner, or None."""
    # Rows crossed by the folder's name are not white across: a few whole
    # rows above and below it are enough, nothing else is as wide.
    found = pic.blocks(WHITE, 470 * scale, 490 * scale, 4)
    return found[0][:2] if found else None


def info_window_text(pic):
    """Where the information window's text area (261 px wide inside its
    frame, 156 high) is: its inner top-left corner, or None."""
    # Its blank lines (a third of them) are white across.
    found = pic.blocks(WHITE, 250, 265, 40)
    return found[0][:2] if found else None


@unittest.skipUnless(have_weston(), "weston is not installed")
class WaylandTest(unittest.TestCase):
    def wait_picture(self, s, name, predicate, what):
        last = {}

        def check():
            last["pic"] = s.picture(name)
            return predicate(last["pic"])
        wait_until(check, timeout=20, interval=0.3, what=what)
        return last["pic"]

    def test_a_native_client_with_its_windows_and_a_dropped_file(self):
        with WestonSession(screen="1600x1200x24") as s:
            source_file = os.path.join(s.root, "photo.jpg")
            shutil.copy(os.path.join(SOURCE_DIR, "tests", "data",
                                     "pixelgrind-seeds", "grey.jpg"),
                        source_file)
            app = s.start()
            pic = self.wait_picture(s, "wayland-start", info_window_text,
                                    "the information window")
            # Native: nothing of the program's on the X server.
            titles = [t for _, t in s.windows()]
            self.assertNotIn(MAIN_TITLE, titles)
            self.assertNotIn(INFO_TITLE, titles)
            # Continue (120x40, 170 px below the text's top left corner)
            # closes it and uncovers the main window.
            text_x, text_y = info_window_text(pic)
            s.click(text_x + 60, text_y + 170 + 20)
            pic = self.wait_picture(
                s, "wayland-main",
                lambda p: main_window_field(p) and not info_window_text(p),
                "the main window alone")
            field_x, field_y = main_window_field(pic)
            # The New Name field lies 45 px below the Output folder field:
            # the file is dropped on it, and it must not take the path.
            target = (field_x + 150, field_y + 45 + 10)

            self.assertEqual(self.drop(s, [source_file], target), 0)

            # Renamed with the template as it was: the drop did not paste
            # its path into the field under the pointer.
            made = os.path.join(s.home, "New_name1.jpg")
            wait_until(lambda: os.path.exists(made), what=made)
            with open(made, "rb") as a, open(source_file, "rb") as b:
                self.assertEqual(a.read(), b.read())
            s.screenshot("wayland-after-drop")

            # A second drop of two files: the first becomes New_name2.jpg,
            # the second would be New_name3.jpg, but a file of that name is
            # in the way, and the overwrite question shows.
            second_file = os.path.join(s.root, "photo2.jpg")
            shutil.copy(source_file, second_file)
            clash = os.path.join(s.home, "New_name3.jpg")
            with open(clash, "wb") as f:
                f.write(b"keep me")
            self.assertEqual(
                self.drop(s, [second_file, source_file], target), 0)
            # The question comes up over the progress window, whose bar
            # (265 px, green for the files done: half of it) shows behind
            # it.
            self.wait_picture(s, "wayland-message-box",
                              lambda p: p.count(BLUE) > 20 and
                              p.blocks(GREEN, 100, 265, 10),
                              "the overwrite question and the progress")
            # Escape keeps the file.
            s.key("Escape")
            self.wait_picture(s, "wayland-message-box-gone",
                              lambda p: p.count(BLUE) == 0,
                              "the question to go")
            with open(clash, "rb") as f:
                self.assertEqual(f.read(), b"keep me")
            self.assertTrue(app.running())
            app.kill()

    def drop(self, s, paths, target):
        """A whole drag of paths from a new drag source onto target; the
        source's exit status (0: the drop was finished by the target)."""
        uri_list = "".join("file://" + urllib.parse.quote(p) + "\r\n"
                           for p in paths)
        source = subprocess.Popen(
            [os.path.join(BIN_DIR, "wl_drag_source"), uri_list], env=s.env,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, text=True)
        try:
            self.assertEqual(source.stdout.readline().strip(), "ready")
            pic = self.wait_picture(
                s, "wayland-drag-source",
                lambda p: p.blocks(MAGENTA, 100, 200, 60), "the drag source")
            sx, sy, sw = pic.blocks(MAGENTA, 100, 200, 60)[0]
            start = (sx + sw // 2, sy + 30)
            s.x("xdotool", "mousemove", *map(str, start))
            time.sleep(0.2)
            s.x("xdotool", "mousedown", "1")
            self.assertEqual(source.stdout.readline().strip(), "dragging")
            for i in range(1, 11):
                s.x("xdotool", "mousemove",
                    str(start[0] + (target[0] - start[0]) * i // 10),
                    str(start[1] + (target[1] - start[1]) * i // 10))
                time.sleep(0.05)
            time.sleep(0.3)
            s.x("xdotool", "mouseup", "1")
            source.communicate(timeout=20)
            return source.returncode
        finally:
            if source.poll() is None:
                source.kill()
                source.wait()

    def test_drawn_at_the_outputs_scale(self):
        # An output at scale 2: the compositor tells the client, which draws
        # its windows twice as large and sharp rather than being blown up.
        with WestonSession(size=(1000, 700), scale=2,
                           screen="2400x1700x24") as s:
            app = s.start()
            self.wait_picture(s, "wayland-scale-2",
                              lambda p: main_window_field(p, 2),
                              "the main window at scale 2")
            app.kill()

    def test_a_start_with_a_file_hands_it_to_the_running_client(self):
        # One program per Wayland display: the name is the compositor's.
        with WestonSession(screen="1600x1200x24") as s:
            out = os.path.join(s.root, "out")
            os.makedirs(out)
            s.write_settings(f"100 100\n{out}\n0\n0\n0.5\n[NAME]_#\n")
            sources = []
            for name in ("a.jpg", "b.jpg"):
                sources.append(os.path.join(s.root, name))
                with open(sources[-1], "wb") as f:
                    f.write(name.encode())
            app = s.start()
            self.wait_picture(s, "wayland-before-hand-over",
                              info_window_text, "the information window")
            self.assertIn("marbelquist-wl-mq-wayland.socket",
                          os.listdir(s.runtime))
            for n, source in enumerate(sources, 1):
                later = s.start(args=[source])
                self.assertEqual(later.wait(timeout=20), 0, later.stderr())
                name = f"{os.path.basename(source)[0]}_{n}.jpg"
                wait_until(lambda: name in os.listdir(out), what=name)
            self.assertEqual(sorted(os.listdir(out)), ["a_1.jpg", "b_2.jpg"])
            self.assertTrue(app.running())
            app.kill()

    def test_fltk_backend_x11_still_puts_it_on_x11(self):
        with WestonSession(screen="1600x1200x24") as s:
            s.env["FLTK_BACKEND"] = "x11"
            app = s.start()
            s.wait_window(MAIN_TITLE)
            s.wait_window(INFO_TITLE)
            app.kill()


if __name__ == "__main__":
    unittest.main()
