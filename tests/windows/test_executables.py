"""What both executables carry for Windows, read from the files: a version
block (product, version, description), a manifest (UTF-8, long paths, the
program's common controls 6) and no symbol table."""

import os
import re
import struct
import unittest

from wine_harness import BIN_DIR

SOURCE_DIR = os.environ.get("MQ_SOURCE_DIR", os.path.join(
    os.path.dirname(__file__), "..", ".."))


def project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as f:
        return re.search(r"project\(\S+ VERSION (\S+)", f.read()).group(1)


def utf16(text):
    return text.encode("utf-16-le")


def version_string(data, key):
    """A StringFileInfo value: the key in UTF-16, padded to 32 bits, then
    the value up to its zero."""
    at = data.find(utf16(key) + b"\0\0")
    if at < 0:
        return None
    at += len(utf16(key)) + 2
    at += -at % 4
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le")


def manifest(data):
    start = data.find(b"<assembly")
    return data[start:data.find(b"</assembly>", start)].decode()


def symbol_count(data):
    """NumberOfSymbols of the PE file header: 0 once stripped."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    return struct.unpack_from("<I", data, pe + 4 + 12)[0]


class ExecutablesWine(unittest.TestCase):
    def test_version_manifest_and_no_symbols(self):
        version = project_version()
        for exe, description in (("marbelquist.exe", "batch resize"),
                                 ("pixelGrind.exe", "resizer")):
            with self.subTest(exe=exe):
                with open(os.path.join(BIN_DIR, exe), "rb") as f:
                    data = f.read()
                self.assertEqual(version_string(data, "ProductName"),
                                 "Marbelquist")
                self.assertEqual(version_string(data, "ProductVersion"),
                                 version)
                self.assertEqual(version_string(data, "FileVersion"), version)
                self.assertIn(description,
                              version_string(data, "FileDescription"))
                m = manifest(data)
                self.assertIn(">UTF-8</activeCodePage>", m)
                self.assertIn(">true</longPathAware>", m)
                if exe == "marbelquist.exe":
                    self.assertRegex(
                        m, r'name="Microsoft.Windows.Common-Controls" '
                        r'version="6\.0\.0\.0"')
                self.assertEqual(symbol_count(data), 0)


if __name__ == "__main__":
    unittest.main()
