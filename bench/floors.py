"""The PNG floor the benchmarks share: bench/png_floor.c, compiled once per
process into a temporary folder that goes with the process."""

import atexit
import os
import shutil
import subprocess
import tempfile

_HERE = os.path.dirname(os.path.abspath(__file__))
_tool = []


def png_floor_tool():
    if not _tool:
        folder = tempfile.mkdtemp(prefix="mq-png-floor-")
        atexit.register(shutil.rmtree, folder, True)
        exe = os.path.join(folder, "png_floor")
        subprocess.run(["cc", "-O2", "-o", exe,
                        os.path.join(_HERE, "png_floor.c"), "-lpng"],
                       check=True)
        _tool.append(exe)
    return _tool[0]
