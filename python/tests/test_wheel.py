"""The wheels: the build's carries its library and is tagged for where that
library runs (read off the library with objdump, as a packager checks it);
the source folder's is pure Python, built only when a system library is
there to use."""

import ctypes
import os
import pathlib
import re
import shutil
import subprocess
import sys
import zipfile

import pytest

import fourpeel
from test_install import clean_env

STAGED = os.path.dirname(os.path.dirname(os.path.abspath(fourpeel.__file__)))
SOURCE = os.environ["FOURPEEL_SOURCE_PYTHON"]
LIBRARY = os.path.join(STAGED, "fourpeel", "libfourpeel.so")
VERSION = fourpeel.__version__
PACKAGE_FILES = {"fourpeel/__init__.py", "fourpeel/_native.py", "fourpeel/py.typed"}


def build_wheel(project, tmp_path, **env):
    copy = tmp_path / "project"
    shutil.copytree(project, copy, ignore=shutil.ignore_patterns("__pycache__", "build", "dist", "*.egg-info",
                                                                  "tests", "examples", "bench"))
    result = subprocess.run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-index",
                             "--no-deps", "-w", str(tmp_path / "dist"), str(copy)],
                            capture_output=True, text=True, env=clean_env(**env), cwd=tmp_path)
    wheels = list((tmp_path / "dist").glob("*.whl")) if result.returncode == 0 else []
    return result, wheels


def expected_platform():
    """The manylinux tag objdump's view of the library allows."""
    symbols = subprocess.run(["objdump", "-T", LIBRARY], capture_output=True, text=True, check=True).stdout
    glibc = max(tuple(int(p) for p in v.split(".")) for v in re.findall(r"GLIBC_([0-9.]+)", symbols))
    header = subprocess.run(["objdump", "-p", LIBRARY], capture_output=True, text=True, check=True).stdout
    assert set(re.findall(r"NEEDED\s+(\S+)", header)) <= {"libc.so.6", "libm.so.6"}, header
    machine = subprocess.run(["objdump", "-f", LIBRARY], capture_output=True, text=True, check=True).stdout
    assert "x86-64" in machine, "this test knows the tags of x86-64 libraries"
    assert (2, 5) < glibc <= (2, 17), f"the library needs glibc {glibc}: the tag below no longer fits"
    return ["manylinux_2_17_x86_64", "manylinux2014_x86_64"]


def metadata(wheel, name):
    with zipfile.ZipFile(wheel) as z:
        return z.read(f"fourpeel-{VERSION}.dist-info/{name}").decode()


def test_build_wheel_carries_the_library_under_a_platform_tag(tmp_path):
    result, wheels = build_wheel(STAGED, tmp_path)
    assert result.returncode == 0 and len(wheels) == 1, result.stderr
    platforms = expected_platform()
    assert wheels[0].name == f"fourpeel-{VERSION}-py3-none-{'.'.join(platforms)}.whl"
    wheel_file = metadata(wheels[0], "WHEEL")
    assert "Root-Is-Purelib: false" in wheel_file
    assert sorted(re.findall(r"^Tag: (\S+)$", wheel_file, re.M)) == sorted(f"py3-none-{p}" for p in platforms)
    with zipfile.ZipFile(wheels[0]) as z:
        names = {n for n in z.namelist() if not n.startswith(f"fourpeel-{VERSION}.dist-info/")}
        assert names == PACKAGE_FILES | {"fourpeel/libfourpeel.so"}
        with open(LIBRARY, "rb") as f:
            assert z.read("fourpeel/libfourpeel.so") == f.read()
    assert "Requires-Dist: numpy" in metadata(wheels[0], "METADATA")
    assert "License: MIT" in metadata(wheels[0], "METADATA").splitlines()
    assert metadata(wheels[0], "LICENSE").startswith("MIT License\n")
    # The same file in the build tree, which the install instructions use.
    assert sorted(w.name for w in pathlib.Path(STAGED, "dist").glob("*.whl")) == [wheels[0].name]


@pytest.mark.parametrize("platform", ["manylinux2014_aarch64", "macosx_11_0_arm64", "win_amd64",
                                      "manylinux_2_12_x86_64"])
def test_pip_refuses_the_wheel_where_its_library_cannot_run(tmp_path, platform):
    wheel = next(pathlib.Path(STAGED, "dist").glob("*.whl"))
    result = subprocess.run([sys.executable, "-m", "pip", "install", "--dry-run", "--no-index", "--no-deps",
                             "--only-binary=:all:", "--platform", platform, "--target", str(tmp_path / "t"),
                             str(wheel)], capture_output=True, text=True, env=clean_env(), cwd=tmp_path)
    assert result.returncode != 0 and "is not a supported wheel on this platform" in result.stderr, result.stderr


def test_source_folder_builds_a_pure_wheel_for_a_system_library(tmp_path):
    system = tmp_path / "lib"
    system.mkdir()
    shutil.copy(LIBRARY, system)
    result, wheels = build_wheel(SOURCE, tmp_path, LD_LIBRARY_PATH=str(system))
    assert result.returncode == 0 and len(wheels) == 1, result.stderr
    assert wheels[0].name == f"fourpeel-{VERSION}-py3-none-any.whl"
    assert "Root-Is-Purelib: true" in metadata(wheels[0], "WHEEL")
    with zipfile.ZipFile(wheels[0]) as z:
        assert {n for n in z.namelist() if not n.startswith(f"fourpeel-{VERSION}.dist-info/")} == PACKAGE_FILES


def test_source_folder_without_any_library_is_refused(tmp_path):
    try:
        ctypes.CDLL("libfourpeel.so")
        pytest.skip("a libfourpeel.so is installed on this system's library path")
    except OSError:
        pass
    result, _ = build_wheel(SOURCE, tmp_path)
    assert result.returncode != 0
    assert "fourpeel: no libfourpeel.so beside the package (fourpeel/libfourpeel.so) and none on the system " \
           "library path" in result.stdout + result.stderr
