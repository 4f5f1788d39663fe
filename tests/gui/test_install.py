"""Installation: the per-user layout, the installed launcher, the .deb."""

import glob
import os
import re
import subprocess
import tempfile
import unittest

from harness import BIN_DIR, INFO_TITLE, MAIN_TITLE, Session

BUILD_DIR = os.path.dirname(os.path.abspath(BIN_DIR))
SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(
    os.path.dirname(__file__), "..", ".."))


def entry_fields(path):
    with open(path, encoding="utf-8") as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f
                    if "=" in line and not line.startswith("#"))


def exec_command(value):
    """A desktop entry's Exec value as the desktop reads it: the escapes of
    string values undone, then the first argument unquoted, and the rest."""
    unescaped = re.sub(r"\\(.)", lambda m: {"s": " ", "n": "\n", "t": "\t",
                                             "r": "\r"}.get(m.group(1),
                                                              m.group(1)),
                       value)
    m = re.match(r'"((?:[^"\\]|\\.)*)"(.*)$', unescaped, re.S)
    if m:
        program = re.sub(r"\\(.)", r"\1", m.group(1))
        rest = m.group(2)
    else:
        program, _, rest = unescaped.partition(" ")
    return program.replace("%%", "%"), rest.strip()


def lintian_tags(deb):
    """(severity letter, tag, detail) for every tag lintian reports,
    information and pedantic ones included, overrides left out."""
    # lintian leaves a cache file (mldbm-elf-*) in its temporary folder:
    # one of the test's own, removed afterwards.
    with tempfile.TemporaryDirectory() as tmp:
        out = subprocess.run(["lintian", "--display-info", "--pedantic",
                              "--tag-display-limit", "0", deb],
                             capture_output=True, text=True,
                             env=dict(os.environ, TMPDIR=tmp))
    tags = [m.groups() for m in re.finditer(
        r"^([EWIPX]): marbelquist(?: \w+)?: (\S+) ?(.*)$", out.stdout, re.M)]
    # 1: lintian itself failed; 2: tags of error level were found.
    if out.returncode not in (0, 2):
        raise AssertionError(f"lintian failed: {out.stderr}")
    return tags


class InstallTest(unittest.TestCase):
    maxDiff = None

    def test_per_user_install_runs_from_its_launcher(self):
        # The second prefix holds what the desktop entry's Exec must quote
        # or escape (not a backslash: CMake takes it for a separator).
        # The first holds the user's own files in two of the folders the
        # install uses: the uninstall leaves them, and their folders.
        rows = [(".local", ["bin/their-tool",
                            "share/icons/hicolor/48x48/apps/theirs.png"]),
                ("odd $HOME 'q' \"d\" `x` ; 100%", [])]
        for prefix_name, theirs in rows:
            with self.subTest(prefix=prefix_name), Session() as s:
                self.check_per_user_install(
                    s, os.path.join(s.home, prefix_name), theirs)

    def check_per_user_install(self, s, prefix, theirs):
        for name in theirs:
            os.makedirs(os.path.dirname(os.path.join(prefix, name)),
                        exist_ok=True)
            with open(os.path.join(prefix, name), "w") as f:
                f.write("theirs")
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix],
                       check=True, capture_output=True)
        prog_dir = os.path.join(prefix, "opt", "marbelquist")
        for name in ("marbelquist", "LICENSE"):
            self.assertTrue(os.path.isfile(os.path.join(prog_dir, name)), name)
        if os.path.exists(os.path.join(BIN_DIR, "pixelGrind")):
            self.assertTrue(os.access(os.path.join(prog_dir, "pixelGrind"),
                                      os.X_OK))
        for page in ("marbelquist", "pixelGrind"):
            self.assertTrue(os.path.isfile(os.path.join(
                prefix, "share", "man", "man1", f"{page}.1.gz")), page)
        launcher = os.path.join(prefix, "bin", "marbelquist")
        self.assertTrue(os.path.islink(launcher))
        for size in (16, 32, 48, 256):
            self.assertTrue(os.path.isfile(os.path.join(
                prefix, "share", "icons", "hicolor", f"{size}x{size}",
                "apps", "marbelquist.png")))
        entry = os.path.join(prefix, "share", "applications",
                             "marbelquist.desktop")
        out = subprocess.run(["desktop-file-validate", entry],
                             capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        fields = entry_fields(entry)
        # %F: a file manager hands over the files opened with the program.
        self.assertEqual(exec_command(fields["Exec"]), (launcher, "%F"))

        app = s.start(program=launcher)
        wid = s.wait_window(MAIN_TITLE)
        self.assertEqual(app.cwd(), os.path.realpath(prog_dir))
        # Docks match StartupWMClass against the window's class.
        self.assertEqual(s.wm_class(wid)[0], fields["StartupWMClass"])
        # The program ends when its last window closes.
        s.close_window(s.wait_window(INFO_TITLE))
        s.close_window(wid)
        self.assertEqual(app.wait(), 0)
        self.assertTrue(os.path.isfile(os.path.join(prog_dir,
                                                    "pg_config.dat")))

        # The uninstaller takes away every file of the install, the desktop
        # entry included, and the settings kept in the program folder.
        out = subprocess.run([os.path.join(prog_dir, "uninstall")],
                             capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        # Of the folders, only those that held the user's files before the
        # install: every other one the install made goes once empty.
        left = sorted(os.path.relpath(os.path.join(d, n), prefix)
                      for d, dirs, files in os.walk(prefix)
                      for n in dirs + files)
        kept = set(theirs)
        for name in theirs:
            while os.path.dirname(name):
                name = os.path.dirname(name)
                kept.add(name)
        self.assertEqual(left, sorted(kept))
        self.assertEqual(os.path.exists(prefix), bool(theirs))
        self.assertFalse(os.path.lexists(launcher))
        self.assertFalse(os.path.exists(prog_dir))

    def test_debian_package_holds_the_system_wide_layout(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([os.path.join(SOURCE_DIR, "scripts", "package"), out],
                           check=True, capture_output=True)
            deb, = glob.glob(os.path.join(out, "*.deb"))
            contents = subprocess.run(["dpkg-deb", "--contents", deb],
                                      check=True, capture_output=True,
                                      text=True).stdout
            expected = ["./usr/lib/marbelquist/marbelquist",
                        "./usr/lib/marbelquist/LICENSE",
                        "./usr/bin/marbelquist -> ../lib/marbelquist/marbelquist",
                        "./usr/share/applications/marbelquist.desktop",
                        "./usr/share/icons/hicolor/256x256/apps/marbelquist.png",
                        "./usr/share/doc/marbelquist/copyright",
                        "./usr/share/doc/marbelquist/changelog.Debian.gz",
                        "./usr/share/man/man1/marbelquist.1.gz"]
            if os.path.exists(os.path.join(SOURCE_DIR, "tools", "pixelgrind",
                                           "CMakeLists.txt")):
                expected += ["./usr/lib/marbelquist/pixelGrind",
                             "./usr/share/man/man1/pixelGrind.1.gz"]
            for path in expected:
                self.assertIn(path, contents)
            depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"],
                                     check=True, capture_output=True,
                                     text=True).stdout
            # FLTK is linked in statically: the libraries it draws with
            # come from dpkg-shlibdeps, and no FLTK package is named.
            for lib in ("libvips42", "libpango-1.0-0", "libx11-6"):
                self.assertIn(lib, depends)
            self.assertNotIn("libfltk", depends)

            # Errors and warnings fail, and so does any missing hardening,
            # which lintian reports partly as information only.
            bad = [t for t in lintian_tags(deb)
                   if t[0] in "EW" or t[1].startswith("hardening-")]
            self.assertEqual(bad, [])

            root = os.path.join(out, "root")
            subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
            entry = entry_fields(os.path.join(
                root, "usr", "share", "applications", "marbelquist.desktop"))
            self.assertEqual(exec_command(entry["Exec"]),
                             ("/usr/bin/marbelquist", "%F"))
            self.assertEqual(entry["StartupWMClass"], "marbelquist")
            # Started from the package's folder, by root too, the program
            # keeps its settings in the user's folder, never beside itself
            # under /usr: purging the package leaves nothing behind.
            with Session() as s:
                config = os.path.join(s.home, "cfg")
                s.env["XDG_CONFIG_HOME"] = config
                prog_dir = os.path.join(root, "usr", "lib", "marbelquist")
                before = sorted(os.listdir(prog_dir))
                app = s.start(program=os.path.join(prog_dir, "marbelquist"))
                s.close_window(s.wait_window(INFO_TITLE))
                s.close_window(s.wait_window(MAIN_TITLE))
                self.assertEqual(app.wait(), 0)
                self.assertEqual(sorted(os.listdir(prog_dir)), before)
                with open(os.path.join(config, "marbelquist",
                                       "pg_config.dat")) as f:
                    self.assertEqual(f.read().splitlines()[1], s.home)

            # The stack protector is the one hardening flag lintian does not
            # look for: its guard shows as an import of __stack_chk_fail.
            for exe in glob.glob(os.path.join(root, "usr", "lib",
                                              "marbelquist", "*")):
                if os.access(exe, os.X_OK):
                    with self.subTest(exe=os.path.basename(exe)):
                        symbols = subprocess.run(
                            ["readelf", "--dyn-syms", "-W", exe], check=True,
                            capture_output=True, text=True).stdout
                        self.assertIn("__stack_chk_fail", symbols)


if __name__ == "__main__":
    unittest.main()
