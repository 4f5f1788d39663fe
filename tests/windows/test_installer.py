"""The per-user installer under wine: a silent install puts the program in
the user's programs folder with its Start menu and Send to entries, its
"Open with" types and its entry among the installed apps; a silent
uninstall takes every one of them away again."""

import os
import shutil
import subprocess
import tempfile
import unittest

from wine_harness import (BIN_DIR, MAIN_TITLE, start_wine, wait_until,
                          win_path, wine)

DROP = os.path.join(BIN_DIR, "drop_files.exe")
ANSWER = os.path.join(BIN_DIR, "answer_box.exe")
OUTPUT = os.environ.get("MQ_TEST_OUTPUT", tempfile.gettempdir())

INSTALLER = os.environ.get("MQ_INSTALLER", "")
UNINSTALL_KEY = ("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion"
                 "\\Uninstall\\Marbelquist")
CLASSES = "HKCU\\Software\\Classes"
PROGID = "Marbelquist.Image"


def windows_variable(name):
    return wine("cmd", "/c", f"echo %{name}%").out.strip()


def unix_path(windows_path):
    return subprocess.run(["winepath", "-u", windows_path], check=True,
                          capture_output=True, text=True,
                          stdin=subprocess.DEVNULL).stdout.strip()


def reg_value(key, value=None):
    """The value's line from reg query, or None when key or value is
    missing."""
    args = ["reg", "query", key] + (["/v", value] if value else ["/ve"])
    r = wine(*args)
    if r.returncode != 0:
        return None
    lines = [l.strip() for l in r.out.splitlines() if "REG_" in l]
    return lines[0] if lines else ""


@unittest.skipUnless(os.path.isfile(INSTALLER), "no installer was built")
class InstallerWine(unittest.TestCase):
    def test_install_and_uninstall_leave_nothing_behind(self):
        with open(INSTALLER, "rb") as f:
            # Runs as the user who starts it: never asks for elevation.
            self.assertIn(b'level="asInvoker"', f.read())
        # No menu files for the Linux desktop from wine's shortcut helper.
        env = {"WINEDLLOVERRIDES": os.environ.get("WINEDLLOVERRIDES", "") +
               ";winemenubuilder.exe=d"}
        folder_win = windows_variable("LOCALAPPDATA") + \
            "\\Programs\\Marbelquist"
        folder = unix_path(folder_win)
        roaming = unix_path(windows_variable("APPDATA"))
        start_menu = os.path.join(roaming, "Microsoft", "Windows",
                                  "Start Menu", "Programs", "Marbelquist.lnk")
        send_to = os.path.join(roaming, "Microsoft", "Windows", "SendTo",
                               "Marbelquist.lnk")
        files = ["LICENSE.txt", "README.txt", "marbelquist.exe",
                 "pixelGrind.exe", "uninstall.exe"]

        r = wine(INSTALLER, "/S", env=env, timeout=180)
        self.assertEqual(r.returncode, 0, r.err)
        self.assertEqual(sorted(os.listdir(folder)), files)
        self.assertTrue(os.path.isfile(start_menu))
        self.assertTrue(os.path.isfile(send_to))
        exe = folder_win + "\\marbelquist.exe"
        quiet = reg_value(UNINSTALL_KEY, "QuietUninstallString")
        self.assertIn(f'"{folder_win}\\uninstall.exe" /S _?={folder_win}',
                      quiet)
        self.assertIn("Marbelquist", reg_value(UNINSTALL_KEY, "DisplayName"))
        self.assertIn(exe, reg_value(UNINSTALL_KEY, "DisplayIcon"))
        for ext in (".jpg", ".png", ".webp", ".tif", ".gif", ".bmp", ".heic"):
            with self.subTest(ext=ext):
                self.assertIsNotNone(
                    reg_value(f"{CLASSES}\\{ext}\\OpenWithProgids", PROGID))
        self.assertIn(f'"{exe}" "%1"',
                      reg_value(f"{CLASSES}\\{PROGID}\\shell\\open\\command"))
        self.assertIn(
            f'"{exe}" "%1"',
            reg_value(f"{CLASSES}\\Applications\\marbelquist.exe\\shell\\open"
                      "\\command"))
        # A selection of any size: each file's start hands it over to the
        # program that runs.
        for key in (f"{CLASSES}\\{PROGID}\\shell\\open",
                    f"{CLASSES}\\Applications\\marbelquist.exe\\shell\\open"):
            with self.subTest(key=key):
                self.assertIn("Player", reg_value(key, "MultiSelectModel"))

        # Files sent to it come on the command line, all in one start, and
        # are one drop: consecutive counters.
        work = tempfile.mkdtemp(prefix="mq-wine-sent-")
        self.addCleanup(shutil.rmtree, work, True)
        sent = []
        for name in ("one.png", "two.jpg"):
            sent.append(os.path.join(work, name))
            subprocess.run(["convert", "-size", "40x20", "xc:red", sent[-1]],
                           check=True)
        with open(os.path.join(folder, "pg_config.dat"), "wb") as f:
            f.write(f"100 100\n{win_path(work)}\n20\n0\n0.5\n"
                    "sent_#.png\n".encode())
        app = start_wine(exe, *[win_path(p) for p in sent])
        self.addCleanup(lambda: app.poll() is None and app.kill())
        outputs = ["one.png", "sent_1.png", "sent_2.png", "two.jpg"]
        wait_until(lambda: sorted(os.listdir(work)) == outputs, timeout=60,
                   what="the sent files resized")
        wait_until(lambda: wine(DROP, "--accepts", MAIN_TITLE).returncode
                   == 0, timeout=60, what="the end of the batch")

        # While the program runs, neither setup nor the entry's own quiet
        # uninstall changes anything: both end with a non-zero exit.
        def state():
            found = {}
            for top, _, names in os.walk(folder):
                for name in names:
                    path = os.path.join(top, name)
                    with open(path, "rb") as f:
                        found[path] = (os.stat(path).st_mtime_ns, f.read())
            for link in (start_menu, send_to):
                with open(link, "rb") as f:
                    found[link] = f.read()
            for key in (UNINSTALL_KEY, f"{CLASSES}\\{PROGID}",
                        f"{CLASSES}\\Applications\\marbelquist.exe",
                        f"{CLASSES}\\.jpg", f"{CLASSES}\\.heic"):
                found[key] = wine("reg", "query", key, "/s").out
            return found
        before = state()
        uninstall = [folder_win + "\\uninstall.exe", "/S",
                     "_?=" + folder_win]
        for what, command in (("setup", [INSTALLER, "/S"]),
                              ("uninstall", uninstall)):
            with self.subTest(running=what):
                r = wine(*command, env=env, timeout=180)
                self.assertNotEqual(r.returncode, 0, r.err)
                self.assertEqual(state(), before)
        # With their pages, both say why, and end when the user has read it.
        for what, command, title in (
                ("setup", [INSTALLER], "Marbelquist Setup"),
                ("uninstall", uninstall[:1] + uninstall[2:],
                 "Marbelquist Uninstall")):
            with self.subTest(running=what, pages=True):
                proc = start_wine(*command)
                self.addCleanup(lambda: proc.poll() is None and proc.kill())
                said = wait_until(
                    lambda: (lambda r: r.returncode == 0 and r.out)(
                        wine(ANSWER, "--says", title)),
                    timeout=60, what=f"{what}'s message")
                self.assertIn("Marbelquist is running. Close it, then try "
                              "again.", said)
                if what == "setup":
                    os.makedirs(OUTPUT, exist_ok=True)
                    subprocess.run(["import", "-window", "root", os.path.join(
                        OUTPUT, "windows-setup-while-running.png")],
                        check=True, timeout=30)
                self.assertEqual(wine(ANSWER, "--ok", title).returncode, 0)
                self.assertNotEqual(proc.wait(timeout=60), 0)
                self.assertEqual(state(), before)
        self.assertEqual(wine(DROP, "--close", MAIN_TITLE).returncode, 0)
        self.assertEqual(app.wait(timeout=60), 0)

        # The entry's own command, as the installed apps list runs it. The
        # uninstaller runs on from a copy of itself and returns at once.
        r = wine(*uninstall, env=env, timeout=180)
        self.assertEqual(r.returncode, 0, r.err)
        wait_until(lambda: not os.path.exists(folder), timeout=60,
                   what="the program's folder to go")
        self.assertFalse(os.path.exists(start_menu))
        self.assertFalse(os.path.exists(send_to))
        self.assertIsNone(reg_value(UNINSTALL_KEY, "DisplayName"))
        self.assertIsNone(reg_value(f"{CLASSES}\\{PROGID}"))
        self.assertIsNone(reg_value(f"{CLASSES}\\Applications\\"
                                    "marbelquist.exe\\shell\\open\\command"))
        for ext in (".jpg", ".png", ".heic"):
            with self.subTest(ext=ext):
                self.assertIsNone(
                    reg_value(f"{CLASSES}\\{ext}\\OpenWithProgids", PROGID))


if __name__ == "__main__":
    unittest.main()
