"""The annotations as a user's code meets them: `mypy --strict` accepts a
script that uses the whole API and flags each misuse on its line."""

import os
import shutil
import subprocess
import sys

import pytest

import fourpeel

STAGED = os.path.dirname(os.path.dirname(os.path.abspath(fourpeel.__file__)))

USER_SCRIPT = '''\
from typing import Iterator, List

import numpy as np
import numpy.typing as npt

import fourpeel


def peel(a: npt.NDArray[np.uint8], b: npt.NDArray[np.uint8]) -> List[npt.NDArray[np.uint8]]:
    out = fourpeel.frame(a, b, 0.375, reverse=True, start="bottom-right")
    fourpeel.frame(a[..., ::-1], b[..., ::-1], np.float32(0.5), out=out[..., ::-1])
    fourpeel.frame(a, b, 1, raw_progress=True)
    frames: Iterator[npt.NDArray[np.uint8]] = fourpeel.transition(a, b, 5, start="top-right")
    corner: fourpeel.Start = "bottom-left"
    fourpeel.frame(a, b, 0.5, start=corner, threads=4)
    info: fourpeel.Info = fourpeel.info()
    print(info.library.upper(), fourpeel.STARTS["top-left"] + 1, fourpeel.__version__.split("."))
    try:
        fourpeel.frame(a, b, 2.0)
    except ValueError as e:
        print(e.args)
    except fourpeel.LibraryError as e:
        print(e.errno)
    return [out, *frames]


pictures = np.zeros((2, 4, 6, 3), dtype=np.uint8)
print(len(peel(pictures[0], pictures[1])))
'''

# (code, what mypy says about it)
MISUSES = [
    ('fourpeel.frame(a, a, "half")', 'Argument 3 to "frame" has incompatible type "str"'),
    ('fourpeel.frame(a, a, None)', 'Argument 3 to "frame" has incompatible type "None"'),
    ('fourpeel.frame(a, a, 0.5, start="middle")', 'Argument "start" to "frame" has incompatible type'),
    ('fourpeel.frame(a, a, 0.5, reverse="yes")', 'Argument "reverse" to "frame" has incompatible type "str"'),
    ('fourpeel.frame(a, a, 0.5, out=[0])', 'Argument "out" to "frame" has incompatible type "List[int]"'),
    ('fourpeel.frame("a.png", a, 0.5)', 'Argument 1 to "frame" has incompatible type "str"'),
    ('fourpeel.frame(a, a, 0.5, 1)', 'Too many positional arguments for "frame"'),
    ('fourpeel.transition(a, a, 2.5)', 'Argument 3 to "transition" has incompatible type "float"'),
    ('text: str = fourpeel.frame(a, a, 0.5)', 'Incompatible types in assignment'),
    ('fourpeel.info().size', '"Info" has no attribute "size"'),
]


def mypy(tmp_path, source):
    if shutil.which("mypy") is None and subprocess.run([sys.executable, "-m", "mypy", "--version"],
                                                       capture_output=True).returncode != 0:
        pytest.fail("mypy is not installed (Debian: mypy)")
    script = tmp_path / "user.py"
    script.write_text(source)
    env = dict(os.environ, MYPYPATH=STAGED)
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--cache-dir",
                           str(tmp_path / "cache"), "--python-executable", sys.executable, str(script)],
                          capture_output=True, text=True, env=env, cwd=tmp_path)


def test_user_script_passes_mypy_strict_and_runs(tmp_path):
    result = mypy(tmp_path, USER_SCRIPT)
    assert result.returncode == 0, result.stdout + result.stderr
    run = subprocess.run([sys.executable, str(tmp_path / "user.py")], capture_output=True, text=True)
    assert run.returncode == 0 and run.stdout.splitlines()[-1] == "6", run.stderr


def test_mypy_strict_flags_each_misuse_on_its_line(tmp_path):
    lines = ["import numpy as np", "import fourpeel", "a = np.zeros((2, 2, 3), dtype=np.uint8)"]
    first = len(lines) + 1
    lines += [code for code, _ in MISUSES]
    result = mypy(tmp_path, "\n".join(lines) + "\n")
    assert result.returncode == 1, result.stdout + result.stderr
    for number, (code, message) in enumerate(MISUSES, start=first):
        said = [m for m in result.stdout.splitlines() if f"user.py:{number}: error:" in m]
        assert said and any(message in m for m in said), f"{code}: {said or result.stdout}"
    # Nothing else: the package itself is clean under --strict.
    assert "fourpeel" + os.sep not in result.stdout, result.stdout
