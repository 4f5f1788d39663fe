"""Runs the Windows executables under wine for the tests.

scripts/windows provides WINEPREFIX (booted), DISPLAY (its own Xvfb) and
WINEDEBUG. Wine's output always goes to files: its background processes
inherit whatever they are given and would keep a pipe open for ever."""

import os
import subprocess
import sys
import tempfile

# The waiting loop both harnesses share, one folder up.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                ".."))
import polling  # noqa: E402

BIN_DIR = os.environ.get("MQ_BIN_DIR", os.path.join(
    os.path.dirname(__file__), "..", "..", "build-windows", "bin"))

MAIN_TITLE = ("Drag & Drop one or more image files into this windows to "
              "resize/rename")


def win_path(path):
    """The Windows name of a Linux path: wine's drive Z: is the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wait_until(predicate, timeout=30.0, interval=0.1, what="condition"):
    return polling.wait_until(predicate, timeout, interval, what)


class Run:
    def __init__(self, returncode, out, err):
        self.returncode, self.out, self.err = returncode, out, err


def wine(exe, *args, cwd=None, timeout=120, env=None):
    """Runs exe to its end, env added to its environment; its exit code and
    what it wrote."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        rc = subprocess.run(["wine", exe, *args], cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=out, stderr=err, timeout=timeout,
                            env=None if env is None else {**os.environ, **env}
                            ).returncode
        out.seek(0)
        err.seek(0)
        return Run(rc, out.read().decode("utf-8", "replace"),
                   err.read().decode("utf-8", "replace"))


def start_wine(exe, *args, cwd=None, log=None):
    """Starts exe and returns its Popen; output into the file log, with
    wine's own error reports, so that an end the test did not expect can be
    told (log_tail)."""
    with open(log or os.devnull, "wb") as f:
        return subprocess.Popen(["wine", exe, *args], cwd=cwd,
                                stdin=subprocess.DEVNULL, stdout=f, stderr=f,
                                env={**os.environ, "WINEDEBUG": "err+all"})


def log_tail(log, lines=20):
    """The end of a log start_wine wrote, for a failure's message."""
    try:
        with open(log, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return "(no log)"
    return "\n".join(text.splitlines()[-lines:]) or "(empty log)"


def identify(path):
    """Format, width and height as ImageMagick reads them."""
    return subprocess.run(["identify", "-format", "%m %w %h", path + "[0]"],
                          check=True, capture_output=True,
                          text=True).stdout.strip()
