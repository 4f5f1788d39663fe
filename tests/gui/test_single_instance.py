"""One program per user and display: a start with files while the program
runs hands them to it and ends; the running program takes them as its next
drop, the counter going on."""

import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

from harness import INFO_TITLE, MAIN_TITLE, wait_until
from test_drop import DropSession, progress_title


def message(paths):
    """What a start sends: "MQH1", the count, each path with its length."""
    data = b"MQH1" + struct.pack("<I", len(paths))
    for p in paths:
        raw = os.fsencode(p)
        data += struct.pack("<I", len(raw)) + raw
    return data


class HandOverSession(DropSession):
    """A drop session whose user has the session's runtime folder, or none
    (runtime=False: the socket's name is then an abstract one)."""

    def __init__(self, runtime=True, **kwargs):
        super().__init__(**kwargs)
        self.runtime = runtime

    def __enter__(self):
        super().__enter__()
        if not self.runtime:
            self.env.pop("XDG_RUNTIME_DIR", None)
        return self

    def main_windows(self):
        return [w for w, t in self.windows()
                if t == MAIN_TITLE and self.is_viewable(w)]

    def hand_over(self, *names):
        """A second start with files; it must end by itself, at once."""
        app = self.start(args=[self.source(n) for n in names])
        return app.wait(timeout=20)


class SingleInstanceTest(unittest.TestCase):
    def first(self, s, args=()):
        app = s.start(args=list(args))
        s.wait_window(MAIN_TITLE)
        if not args:
            s.close_window(s.wait_window(INFO_TITLE))
            s.wait_window_gone(INFO_TITLE)
        return app

    def finish(self, s, app):
        for wid in s.main_windows():
            s.close_window(wid)
        self.assertEqual(app.wait(), 0, app.stderr())

    def test_later_starts_with_files_are_handed_over(self):
        with HandOverSession() as s:
            app = self.first(s)
            self.assertEqual(s.hand_over("a.jpg"), 0)
            wait_until(lambda: s.outputs() == ["a_1.jpg"], what="a_1.jpg")
            # The next start's files are the next drop: counter 2 and 3, no
            # overwrite question, one main window all along.
            self.assertEqual(s.hand_over("b.jpg", "c.jpg"), 0)
            wait_until(lambda: s.outputs() == ["a_1.jpg", "b_2.jpg",
                                               "c_3.jpg"], what="b and c")
            # The display named with its screen is the same display.
            s.env["DISPLAY"] = s.display + ".0"
            self.assertEqual(s.hand_over("d.jpg"), 0)
            s.env["DISPLAY"] = s.display
            wait_until(lambda: "d_4.jpg" in s.outputs(), what="d_4.jpg")
            self.assertEqual(len(s.main_windows()), 1)
            self.assertIsNone(s.find_window("Marbelquist"))
            s.screenshot("single-instance-after-hand-overs")
            self.finish(s, app)

    def test_starts_at_once_make_one_program(self):
        # As a file manager starts the program for each file of a
        # selection: with none running yet, one of them takes the name and
        # the others hand their files to it.
        with HandOverSession() as s:
            names = [f"{n}.jpg" for n in "abcde"]
            apps = [s.start(args=[s.source(n)]) for n in names]
            wait_until(lambda: len(s.outputs()) == len(names), timeout=30,
                       what="five outputs")
            # Each file once, the counters 1 to 5 in whatever order the
            # starts came.
            self.assertEqual(sorted(o.split("_")[0] for o in s.outputs()),
                             list("abcde"))
            self.assertEqual(sorted(o.split("_")[1] for o in s.outputs()),
                             [f"{i}.jpg" for i in range(1, 6)])
            # The starts that handed over end; one program goes on.
            running = wait_until(
                lambda: (lambda r: r if len(r) == 1 else None)(
                    [a for a in apps if a.running()]),
                what="one program left")
            for a in apps:
                if a is not running[0]:
                    self.assertEqual(a.wait(), 0, a.stderr())
            self.assertEqual(len(s.main_windows()), 1)
            self.finish(s, running[0])

    def test_files_handed_over_during_a_batch_come_after_it(self):
        with HandOverSession(width=100, tool_sleep_ms=1500) as s:
            app = self.first(s, args=[s.source("a.jpg"), s.source("b.jpg")])
            # The title names the oldest file still running: a, while the
            # runs of a and b go side by side.
            s.wait_window(progress_title("a.jpg"))
            self.assertEqual(s.hand_over("c.jpg"), 0)
            # Still the first batch: its files come out first.
            self.assertNotIn("c_3.jpg", s.outputs())
            wait_until(lambda: s.outputs() == ["a_1.jpg", "b_2.jpg",
                                               "c_3.jpg"], timeout=30,
                       what="c after a and b")
            self.assertEqual(len(s.main_windows()), 1)
            self.finish(s, app)

    def test_start_without_files_is_a_program_of_its_own(self):
        with HandOverSession() as s:
            first = self.first(s)
            second = s.start()
            wait_until(lambda: len(s.main_windows()) == 2,
                       what="a second main window")
            self.assertTrue(first.running() and second.running())
            # Hand-overs still go to the first.
            self.assertEqual(s.hand_over("a.jpg"), 0)
            wait_until(lambda: s.outputs() == ["a_1.jpg"], what="a_1.jpg")
            for app in (second, first):
                app.kill()

    def test_name_left_by_a_killed_program_is_taken_over(self):
        with HandOverSession() as s:
            killed = self.first(s)
            killed.proc.send_signal(signal.SIGKILL)
            killed.proc.wait()
            sockets = [n for n in os.listdir(s.runtime_dir)
                       if n.endswith(".socket")]
            self.assertEqual(len(sockets), 1)
            # A start with files finds nobody there: it runs them itself ...
            app = self.first(s, args=[s.source("a.jpg")])
            wait_until(lambda: s.outputs() == ["a_1.jpg"], what="a_1.jpg")
            # ... and takes the next start's.
            self.assertEqual(s.hand_over("b.jpg"), 0)
            wait_until(lambda: "b_2.jpg" in s.outputs(), what="b_2.jpg")
            self.finish(s, app)
            # Its socket goes with it, and nothing else was left there.
            self.assertEqual(os.listdir(s.runtime_dir), [])

    @unittest.skipUnless(os.geteuid() == 0, "needs a second user")
    def test_only_the_same_user_and_whole_messages_are_taken(self):
        # Without a runtime folder the name is abstract: anyone may connect.
        with HandOverSession(runtime=False) as s:
            app = self.first(s)
            number = s.display.lstrip(":")
            name = f"\0marbelquist-x-_{number}-{os.getuid()}"
            foreign = s.source("foreign.jpg")
            # Another user's start: refused unread, whatever it sends (the
            # connection closed under it, maybe while it still sends).
            other = subprocess.run(
                [sys.executable, "-c",
                 "import os, socket, sys\n"
                 "os.setgid(65534); os.setuid(65534)\n"
                 "c = socket.socket(socket.AF_UNIX)\n"
                 "c.connect('\\0' + sys.argv[1])\n"
                 "try:\n"
                 "    c.sendall(bytes.fromhex(sys.argv[2]))\n"
                 "    c.shutdown(socket.SHUT_WR)\n"
                 "    answer = c.recv(1)\n"
                 "except OSError:\n"
                 "    answer = b''\n"
                 "sys.exit(0 if answer == b'' else 1)\n",
                 name[1:], message([foreign]).hex()], capture_output=True,
                timeout=20)
            self.assertEqual(other.returncode, 0, other.stderr)
            # The user's own, but not a whole message: no answer either.
            for bad in (message([foreign])[:-1], b"MQH2" + message([foreign])[4:],
                        message([foreign + "\0x"]),
                        message([foreign]) + b"!"):
                with self.subTest(bad=bad[:12]):
                    c = socket.socket(socket.AF_UNIX)
                    c.connect(name)
                    c.sendall(bad)
                    c.shutdown(socket.SHUT_WR)
                    self.assertEqual(c.recv(1), b"")
                    c.close()
            # A real start after them: its file is the first one taken.
            self.assertEqual(s.hand_over("mine.jpg"), 0)
            wait_until(lambda: s.outputs() == ["mine_1.jpg"],
                       what="mine_1.jpg")
            self.finish(s, app)


if __name__ == "__main__":
    unittest.main()
