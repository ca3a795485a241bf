"""Finding libfourpeel.so (FOURPEEL_LIBRARY, beside the package, the system
library path), the errors when it cannot be used, the description and the
version. Each case runs in a fresh interpreter, since a process keeps the
library it loaded first."""

import ctypes.util
import os
import re
import shutil
import subprocess
import sys

import pytest

import fourpeel
from conftest import run_cli

STAGED = os.path.dirname(os.path.dirname(os.path.abspath(fourpeel.__file__)))  # the package's parent
BUILT = os.path.join(STAGED, "fourpeel", "libfourpeel.so")
SOURCE = os.environ["FOURPEEL_SOURCE_PYTHON"]
PROBE = ("import fourpeel, numpy as np\n"
         "a = np.zeros((4, 6, 3), np.uint8)\n"
         "fourpeel.frame(a, a + 9, 0.5)\n"
         "print(fourpeel.info().library)\n")


def python(code, package_parent, cwd, **environment):
    env = {k: v for k, v in os.environ.items() if k not in ("FOURPEEL_LIBRARY", "LD_LIBRARY_PATH")}
    env.update(PYTHONPATH=package_parent, **environment)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, cwd=cwd)


@pytest.fixture
def bare_package(tmp_path):
    """A copy of the package with no library beside it."""
    shutil.copytree(os.path.join(SOURCE, "fourpeel"), tmp_path / "pkg" / "fourpeel",
                    ignore=shutil.ignore_patterns("*.so", "__pycache__"))
    return str(tmp_path / "pkg")


def test_the_library_beside_the_package_is_used(tmp_path):
    result = python(PROBE, STAGED, str(tmp_path))
    assert result.returncode == 0, result.stderr
    assert os.path.samefile(result.stdout.strip(), BUILT)


def test_fourpeel_library_comes_first(tmp_path):
    # The staged package has a library beside it; the variable still wins.
    other = tmp_path / "elsewhere" / "libfourpeel.so"
    other.parent.mkdir()
    shutil.copy(BUILT, other)
    result = python(PROBE, STAGED, str(tmp_path), FOURPEEL_LIBRARY=str(other))
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(other)


def test_the_system_library_path_comes_last(tmp_path, bare_package):
    folder = tmp_path / "lib"
    folder.mkdir()
    shutil.copy(BUILT, folder / "libfourpeel.so")
    result = python(PROBE, bare_package, str(tmp_path), LD_LIBRARY_PATH=str(folder))
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(folder / "libfourpeel.so")


def test_the_runtime_library_alone_is_found_by_its_soname(tmp_path, bare_package):
    # As a runtime-only install has it: the soname's file, no development link.
    folder = tmp_path / "lib"
    folder.mkdir()
    shutil.copy(BUILT, folder / "libfourpeel.so.3")
    soname = subprocess.run(["readelf", "-d", BUILT], capture_output=True, text=True, check=True).stdout
    assert "[libfourpeel.so.3]" in soname
    result = python(PROBE, bare_package, str(tmp_path), LD_LIBRARY_PATH=str(folder))
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(folder / "libfourpeel.so.3")


def test_nothing_found_names_every_place_tried(tmp_path, bare_package):
    if ctypes.util.find_library("fourpeel"):
        pytest.skip("a libfourpeel.so is installed on this system's library path")
    result = python(PROBE, bare_package, str(tmp_path))
    assert result.returncode != 0
    last = result.stderr.strip().splitlines()[-1]
    assert last.startswith("fourpeel.LibraryError: fourpeel: cannot load libfourpeel.so (tried ")
    assert os.path.join(bare_package, "fourpeel", "libfourpeel.so") + ": no such file" in last
    assert "libfourpeel.so.3 on the system library path: " in last
    assert "libfourpeel.so on the system library path: " in last
    assert "set FOURPEEL_LIBRARY" in last


@pytest.mark.parametrize("target, reason", [
    ("{tmp}/missing/libfourpeel.so", "no such file"),
    ("{tmp}/not-a-library.so", "invalid ELF header"),
    ("{libm}", "has no fourpeelRender export"),
], ids=["missing", "not a library", "another library"])
def test_a_bad_fourpeel_library_is_reported_and_nothing_else_tried(tmp_path, target, reason):
    (tmp_path / "not-a-library.so").write_text("not a shared object\n" * 50)
    libm = ctypes.util.find_library("m")
    target = target.format(tmp=tmp_path, libm=libm)
    # The staged package has a working library beside it: it must not be
    # taken instead of the one asked for.
    result = python(PROBE, STAGED, str(tmp_path), FOURPEEL_LIBRARY=target)
    assert result.returncode != 0
    last = result.stderr.strip().splitlines()[-1]
    assert f"cannot load libfourpeel.so (tried FOURPEEL_LIBRARY={target}: " in last
    assert reason in last and BUILT not in last


def test_importing_needs_no_library(tmp_path):
    code = ("import fourpeel\n"
            "print(fourpeel.__version__)\n"
            "try:\n    fourpeel.info()\nexcept OSError as e:\n    print(type(e).__name__)\n")
    result = python(code, STAGED, str(tmp_path), FOURPEEL_LIBRARY=str(tmp_path / "none.so"))
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == [fourpeel.__version__, "LibraryError"]


def program_info():
    fields = {}
    for line in run_cli("info").stdout.splitlines():
        key, _, value = line.partition(":")
        fields[key.strip()] = value.strip()
    return fields


@pytest.mark.parametrize("locale", ["C", "C.UTF-8", "zh_TW.BIG5"])
def test_info_is_the_module_description_in_any_locale(tmp_path, locale):
    want = program_info()
    code = "import fourpeel; i = fourpeel.info(); print(i.name); print(i.category); print(i.description)"
    result = python(code, STAGED, str(tmp_path), LC_ALL=locale, PYTHONIOENCODING="utf-8")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [want["name"], want["category"], want["description"]]
    assert "?" not in result.stdout


def test_versions_agree():
    info = fourpeel.info()
    assert info.version == fourpeel.__version__ == os.environ["FOURPEEL_PROJECT_VERSION"]
    assert run_cli("--version").stdout.split() == ["fourpeel", fourpeel.__version__]
    assert re.fullmatch(r"\d+\.\d+\.\d+", info.version)
    assert os.path.samefile(info.library, BUILT)
