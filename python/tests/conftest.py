"""Shared helpers: pictures, PPM files, and the real fourpeel program.

The suites run against the package staged in the build tree (ctest sets
PYTHONPATH) and compare with the fourpeel program named by FOURPEEL_CLI.
"""

import concurrent.futures
import os
import subprocess

import numpy as np
import pytest

STARTS = ("top-left", "top-right", "bottom-left", "bottom-right")


def cli_path():
    path = os.environ.get("FOURPEEL_CLI")
    if not path or not os.access(path, os.X_OK):
        pytest.fail("FOURPEEL_CLI must name the built fourpeel program (ctest sets it)")
    return path


def noise(height, width, channels, seed):
    """A picture of random bytes: every byte value, no structure to hide a
    misplaced pixel."""
    return np.random.default_rng(seed).integers(0, 256, (height, width, channels), dtype=np.uint8)


def write_ppm(path, picture):
    height, width, _ = picture.shape
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(np.ascontiguousarray(picture[:, :, :3]).tobytes())


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = data.split(maxsplit=4)
    assert fields[0] == b"P6" and fields[3] == b"255", path
    width, height = int(fields[1]), int(fields[2])
    return np.frombuffer(fields[4], dtype=np.uint8).reshape(height, width, 3)


def progress_text(progress):
    """The progress as text that strtof reads back as the very float32 the
    package hands the renderer."""
    return np.format_float_positional(np.float32(progress), unique=True, trim="-")


def run_cli(*arguments):
    result = subprocess.run([cli_path(), *arguments], capture_output=True, text=True)
    if result.returncode != 0:
        pytest.fail(f"fourpeel {' '.join(arguments)} failed: {result.stderr.strip()}")
    return result


MIRRORS = {  # start corner -> the mirror that turns it into the top left
    "top-left": lambda p: p,
    "top-right": lambda p: p[:, ::-1],
    "bottom-left": lambda p: p[::-1],
    "bottom-right": lambda p: p[::-1, ::-1],
}


class Cli:
    """`fourpeel frame` on 3-channel pictures, in a folder of its own. The
    program has no starting corner: a corner's frame is the mirror image of
    the top-left frame of the mirrored pictures, as the renderer defines it."""

    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    def frame(self, first, second, progress, reverse=False, start="top-left"):
        mirror = MIRRORS[start]
        self.count += 1
        a, b, out = (os.path.join(self.folder, f"{self.count}-{n}.ppm") for n in ("a", "b", "out"))
        write_ppm(a, mirror(first))
        write_ppm(b, mirror(second))
        raw = [] if 0 <= progress <= 1 else ["--raw-progress"]  # the module's own reading
        run_cli("frame", a, b, "-p", progress_text(progress), *raw, "-d", "reverse" if reverse else "forward",
                "-q", "-j", "1", "-o", out)
        frame = mirror(read_ppm(out))
        for path in (a, b, out):
            os.remove(path)
        return frame

    def frames(self, cases):
        """frame(*case) for each case, several programs at a time."""
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            jobs = []
            for i, case in enumerate(cases):
                sub = Cli(os.path.join(self.folder, str(i)))
                os.makedirs(sub.folder, exist_ok=True)
                jobs.append(pool.submit(sub.frame, *case))
            return [j.result() for j in jobs]


@pytest.fixture
def cli(tmp_path):
    return Cli(str(tmp_path))
