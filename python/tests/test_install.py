"""The package installs offline into a virtual environment, as the
documentation says, and works from there: the build's wheel with its own
library, by the documented commands even with another python3 first on
PATH; the source folder's pure wheel with the system's library."""

import os
import re
import shutil
import subprocess
import venv

import pytest

import fourpeel

SOURCE = os.environ["FOURPEEL_SOURCE_PYTHON"]
STAGED = os.path.dirname(os.path.dirname(os.path.abspath(fourpeel.__file__)))
BUILD = os.path.dirname(STAGED)
BUILT = os.path.join(STAGED, "fourpeel", "libfourpeel.so")
DOCS = os.path.join(os.path.dirname(SOURCE), "docs", "python.md")
PROBE = ("import fourpeel, numpy as np\n"
         "a = np.full((4, 6, 3), 20, np.uint8)\n"
         "assert (fourpeel.frame(a, a + 9, 1.0) == 29).all()\n"
         "print(fourpeel.__file__)\n"
         "print(fourpeel.info().library)\n")


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "FOURPEEL_LIBRARY", "LD_LIBRARY_PATH", "PIP_INDEX_URL", "PIP_FIND_LINKS")}
    env.update(PIP_NO_INPUT="1", PIP_DISABLE_PIP_VERSION_CHECK="1", **extra)
    return env


def run(interpreter, tmp_path, **extra):
    result = subprocess.run([interpreter, "-c", PROBE], capture_output=True, text=True, env=clean_env(**extra),
                            cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    return result.stdout.split()


def documented_commands():
    """The shell lines of the install block of docs/python.md, the build
    line left out (the tree is built)."""
    with open(DOCS, encoding="utf-8") as f:
        text = f.read()
    block = re.search(r"<!-- install -->\n```sh\n(.*?)```", text, re.S)
    assert block, f"{DOCS}: no install block"
    lines = [line for line in block.group(1).splitlines() if line and not line.startswith("cmake ")]
    assert len(lines) == 2 and all("build/release" in line or "venv" in line for line in lines), lines
    return lines


def test_documented_commands_install_the_wheel_whichever_python3_is_first(tmp_path):
    # A python3 without numpy (or setuptools' wheel support) first on PATH,
    # as pyenv or conda puts one there.
    foreign = tmp_path / "foreign"
    venv.create(foreign, system_site_packages=False, with_pip=False)
    home = tmp_path / "home"
    home.mkdir()
    env = clean_env(PATH=f"{foreign / 'bin'}{os.pathsep}{os.environ['PATH']}", HOME=str(home))
    assert subprocess.run(["python3", "-c", "import numpy"], env=env, capture_output=True).returncode != 0
    for line in documented_commands():
        line = line.replace("build/release", BUILD)
        result = subprocess.run(["bash", "-c", line], capture_output=True, text=True, env=env, cwd=tmp_path)
        assert result.returncode == 0, f"{line}\n{result.stdout}{result.stderr}"
    interpreter = str(home / ".venvs" / "peel" / "bin" / "python")
    package, library = run(interpreter, tmp_path)
    installed = os.path.join(os.path.dirname(package), "libfourpeel.so")
    assert package.startswith(str(home)) and library == installed
    with open(installed, "rb") as a, open(BUILT, "rb") as b:
        assert a.read() == b.read()


def test_pure_wheel_uses_the_system_library(tmp_path):
    environment = tmp_path / "venv"
    venv.create(environment, system_site_packages=True, with_pip=True)
    interpreter = str(environment / "bin" / "python")
    system = tmp_path / "lib"
    system.mkdir()
    shutil.copy(BUILT, system)
    copy = tmp_path / "project"
    shutil.copytree(SOURCE, copy, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info", "tests"))
    result = subprocess.run([interpreter, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                             "--no-deps", str(copy)], capture_output=True, text=True,
                            env=clean_env(LD_LIBRARY_PATH=str(system)), cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    package, library = run(interpreter, tmp_path, LD_LIBRARY_PATH=str(system))
    assert library == str(system / "libfourpeel.so")
    assert not os.path.exists(os.path.join(os.path.dirname(package), "libfourpeel.so"))
    # Without it, the package says where it looked.
    result = subprocess.run([interpreter, "-c", PROBE], capture_output=True, text=True, env=clean_env(),
                            cwd=tmp_path)
    assert result.returncode != 0 and "fourpeel: cannot load libfourpeel.so" in result.stderr
