"""Drives the real program under its own Xvfb.

    with Session() as s:                 # an X server, a program folder, a HOME
        app = s.start(args=[...])        # copy of the program, started elsewhere
        wid = s.wait_window(TITLE)       # a mapped window by exact title
        x, y, w, h = s.geometry(wid)
        s.click(x + 10, y + 10); s.key("Escape"); s.type_text("abc")
        s.screenshot("name")             # PNG in the test output folder
        rc = app.wait(timeout=10)

Each Session has its own display, so GUI tests may run in parallel.
Session(window_manager=True) runs openbox on it, which frames and places
the windows as a desktop does."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The waiting loop both harnesses share, one folder up.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                ".."))
import polling  # noqa: E402

BIN_DIR = os.environ.get("MQ_BIN_DIR", os.path.join(
    os.path.dirname(__file__), "..", "..", "build-test", "bin"))
OUTPUT_DIR = os.environ.get("MQ_TEST_OUTPUT", os.path.join(
    tempfile.gettempdir(), "marbelquist-test-output"))

MAIN_TITLE = ("Drag & Drop one or more image files into this windows to "
              "resize/rename")
INFO_TITLE = "Information"


class TimeoutError_(AssertionError):
    pass


def wait_until(predicate, timeout=10.0, interval=0.05, what="condition"):
    return polling.wait_until(predicate, timeout, interval, what,
                              TimeoutError_)


class App:
    def __init__(self, proc, stderr_path):
        self.proc = proc
        self.stderr_path = stderr_path

    @property
    def pid(self):
        return self.proc.pid

    def cwd(self):
        return os.readlink(f"/proc/{self.proc.pid}/cwd")

    def running(self):
        return self.proc.poll() is None

    def wait(self, timeout=15.0):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError_("program did not exit") from None

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def kill(self):
        if self.running():
            self.proc.kill()
            self.proc.wait()


class Session:
    """An Xvfb display, a temporary program folder holding copies of the
    built executables, a temporary HOME and a folder to start from."""

    def __init__(self, name=None, screen="1280x1024x24", tools=("pixelGrind",),
                 window_manager=False):
        self.name = name or "session"
        self.screen = screen
        self.tools = tools
        self.window_manager = window_manager
        self.wm = None
        self.apps = []

    # -- set-up ------------------------------------------------------------
    def __enter__(self):
        self.root = tempfile.mkdtemp(prefix="mq-gui-")
        self.prog_dir = os.path.join(self.root, "prog")
        self.home = os.path.join(self.root, "home")
        self.elsewhere = os.path.join(self.root, "elsewhere")
        for d in (self.prog_dir, self.home, self.elsewhere):
            os.makedirs(d)
        shutil.copy2(os.path.join(BIN_DIR, "marbelquist"), self.prog_dir)
        for tool in self.tools:
            src = os.path.join(BIN_DIR, tool)
            if os.path.exists(src):
                shutil.copy2(src, self.prog_dir)
        self._start_xvfb()
        if self.window_manager:
            self._start_window_manager()
        return self

    def __exit__(self, *exc):
        for app in self.apps:
            app.kill()
        if self.wm and self.wm.poll() is None:
            self.wm.kill()
            self.wm.wait()
        if self.xvfb.poll() is None:
            self.xvfb.send_signal(signal.SIGTERM)
            try:
                self.xvfb.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
        shutil.rmtree(self.root, ignore_errors=True)
        return False

    def _start_xvfb(self):
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", self.screen,
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        data = b""
        with os.fdopen(r, "rb") as f:
            while not data.endswith(b"\n"):
                chunk = f.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                data += chunk
        self.display = ":" + data.decode().strip()
        self.env = dict(os.environ)
        self.env.update(DISPLAY=self.display, HOME=self.home,
                        LC_ALL="C.UTF-8")
        # The user's runtime folder, where a running program keeps its
        # socket for later starts: one of the session's own, so that a
        # program the test kills leaves nothing outside it.
        self.runtime_dir = os.path.join(self.root, "runtime")
        os.makedirs(self.runtime_dir, mode=0o700)
        self.env["XDG_RUNTIME_DIR"] = self.runtime_dir
        # The toolkit prefers a Wayland compositor when it finds one; these
        # sessions are about this X server.
        self.env.pop("WAYLAND_DISPLAY", None)
        # X and font libraries keep caches until exit; leak reports from
        # them say nothing about the program.
        self.env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=0"

    def _start_window_manager(self):
        self.wm = subprocess.Popen(
            ["openbox", "--sm-disable"], env=self.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)

        # A window manager announces itself on the root window once it
        # manages the screen.
        def ready():
            if self.wm.poll() is not None:
                raise RuntimeError("openbox ended at start")
            out = self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK",
                         check=False)
            return "window id" in out
        wait_until(ready, what="the window manager")

    # -- the program -------------------------------------------------------
    @property
    def program(self):
        return os.path.join(self.prog_dir, "marbelquist")

    def start(self, args=(), cwd=None, program=None):
        cwd = cwd or self.elsewhere
        stderr_path = os.path.join(self.root, f"stderr-{len(self.apps)}.txt")
        with open(stderr_path, "wb") as err:
            proc = subprocess.Popen([program or self.program, *args], cwd=cwd,
                                    env=self.env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=err)
        app = App(proc, stderr_path)
        self.apps.append(app)
        return app

    def start_from_removed_folder(self):
        """A copy of the program started through a descriptor after its file
        and folder were removed: it still learns the old folder's name but
        cannot go there."""
        gone = os.path.join(self.root, "gone")
        os.makedirs(gone)
        prog = os.path.join(gone, "marbelquist")
        shutil.copy2(self.program, prog)
        fd = os.open(prog, os.O_RDONLY)
        os.unlink(prog)
        os.rmdir(gone)
        stderr_path = os.path.join(self.root, "stderr-gone.txt")
        with open(stderr_path, "wb") as err:
            proc = subprocess.Popen([f"/proc/self/fd/{fd}"], pass_fds=(fd,),
                                    cwd=self.elsewhere, env=self.env,
                                    stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=err)
        os.close(fd)
        app = App(proc, stderr_path)
        self.apps.append(app)
        return app

    def settings_path(self):
        return os.path.join(self.prog_dir, "pg_config.dat")

    def write_settings(self, text):
        with open(self.settings_path(), "w", encoding="latin-1") as f:
            f.write(text)

    # -- X queries ---------------------------------------------------------
    def x(self, *cmd, check=True):
        out = subprocess.run(list(cmd), env=self.env, capture_output=True,
                             text=True, timeout=20)
        if check and out.returncode != 0:
            raise RuntimeError(f"{cmd}: {out.stderr.strip()}")
        return out.stdout

    def windows(self):
        """Top-level windows as (id, title) in stacking order, bottom first;
        "" for a window without a title. Under a
        window manager, every window of the tree: the program's windows are
        then inside its frames."""
        # A window destroyed while xwininfo walks the tree (a box closing,
        # the window manager dropping a frame) fails the whole walk with
        # BadWindow: that is a moment, not an answer, so walk again.
        for attempt in range(10):
            try:
                out = self.x("xwininfo", "-root",
                             "-tree" if self.wm else "-children")
                break
            except RuntimeError:
                if attempt == 9:
                    raise
                time.sleep(0.05)
        result = []
        for line in out.splitlines():
            m = re.match(r'\s+(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)): ',
                         line)
            if m:
                result.append((m.group(1), m.group(2) or ""))
        return result

    def is_viewable(self, wid):
        out = self.x("xwininfo", "-id", wid, check=False)
        return "Map State: IsViewable" in out

    def find_window(self, title):
        for wid, t in reversed(self.windows()):
            if t == title and self.is_viewable(wid):
                return wid
        return None

    def wm_class(self, wid):
        """A window's WM_CLASS, (instance, class), read with xprop."""
        out = self.x("xprop", "-id", wid, "WM_CLASS")
        return tuple(re.findall(r'"((?:[^"\\]|\\.)*)"', out))

    def wait_window(self, title, timeout=15.0):
        return wait_until(lambda: self.find_window(title), timeout,
                          what=f"window {title!r}")

    def wait_window_gone(self, title, timeout=15.0):
        wait_until(lambda: self.find_window(title) is None, timeout,
                   what=f"window {title!r} to go")

    def geometry(self, wid):
        """Absolute x, y and the width and height of a window."""
        out = self.x("xwininfo", "-id", wid)

        def field(name):
            return int(re.search(name + r":\s+(-?\d+)", out).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"),
                field("Width"), field("Height"))

    def frame_geometry(self, wid):
        """Like geometry, but with the window manager's frame around the
        window as far as it says (_NET_FRAME_EXTENTS); without one, the
        same as geometry."""
        x, y, w, h = self.geometry(wid)
        out = self.x("xprop", "-id", wid, "_NET_FRAME_EXTENTS", check=False)
        m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", out)
        if not m:
            return x, y, w, h
        left, right, top, bottom = map(int, m.groups())
        return x - left, y - top, w + left + right, h + top + bottom

    def wait_geometry(self, wid, expected, timeout=5.0):
        wait_until(lambda: self.geometry(wid) == tuple(expected), timeout,
                   what=f"geometry {expected}")

    # -- input -------------------------------------------------------------
    def click(self, x, y, button=1):
        self.x("xdotool", "mousemove", "--sync", str(x), str(y))
        self.x("xdotool", "click", str(button))

    def click_in(self, wid, dx, dy, button=1):
        x, y, _, _ = self.geometry(wid)
        self.click(x + dx, y + dy, button)

    def key(self, *keys):
        self.x("xdotool", "key", "--delay", "30", *keys)

    def type_text(self, text):
        self.x("xdotool", "type", "--delay", "20", text)

    def close_window(self, wid):
        """What a window manager's close box does: WM_DELETE_WINDOW."""
        self.x(os.path.join(BIN_DIR, "x_close_window"), wid)

    # -- output ------------------------------------------------------------
    def set_x_resources(self, text):
        """What xrdb would load: the resources every X client reads at start
        (Xft.dpi, ...), on the root window's RESOURCE_MANAGER."""
        self.x("xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
               "RESOURCE_MANAGER", text)

    def screenshot(self, name, wid=None):
        os.makedirs(OUTPUT_DIR, exist_ok=True)
        path = os.path.join(OUTPUT_DIR, f"{name}.png")
        self.x("import", "-display", self.display, "-window",
               wid or "root", path)
        return path
