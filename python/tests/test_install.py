"""The package installs offline with pip and Debian's setuptools into a
virtual environment that sees the system's packages (numpy), as the README
tells users to do, and works from there."""

import os
import shutil
import subprocess
import venv

import pytest

import fourpeel

SOURCE = os.environ["FOURPEEL_SOURCE_PYTHON"]
STAGED = os.path.dirname(os.path.dirname(os.path.abspath(fourpeel.__file__)))
BUILT = os.path.join(STAGED, "fourpeel", "libfourpeel.so")
PROBE = ("import fourpeel, numpy as np\n"
         "a = np.full((4, 6, 3), 20, np.uint8)\n"
         "assert (fourpeel.frame(a, a + 9, 1.0) == 29).all()\n"
         "print(fourpeel.__file__)\n"
         "print(fourpeel.info().library)\n")


@pytest.fixture(scope="module")
def environment(tmp_path_factory):
    folder = tmp_path_factory.mktemp("venv")
    venv.create(folder, system_site_packages=True, with_pip=True)
    return str(folder / "bin" / "python")


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "FOURPEEL_LIBRARY", "LD_LIBRARY_PATH", "PIP_INDEX_URL")}
    env.update(PIP_NO_INPUT="1", PIP_DISABLE_PIP_VERSION_CHECK="1", **extra)
    return env


def pip_install(interpreter, project, tmp_path):
    # A copy, so that the build leaves nothing in the tree it was given.
    copy = tmp_path / "project"
    shutil.copytree(project, copy, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info", "tests"))
    result = subprocess.run([interpreter, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                             "--force-reinstall", "--no-deps", str(copy)],
                            capture_output=True, text=True, env=clean_env(), cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    return result


def run(interpreter, tmp_path, **extra):
    result = subprocess.run([interpreter, "-c", PROBE], capture_output=True, text=True, env=clean_env(**extra),
                            cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    return result.stdout.split()


def test_source_tree_installs_and_uses_fourpeel_library(environment, tmp_path):
    pip_install(environment, SOURCE, tmp_path)
    package, library = run(environment, tmp_path, FOURPEEL_LIBRARY=BUILT)
    prefix = os.path.dirname(os.path.dirname(environment))
    assert package.startswith(prefix + os.sep) and "site-packages" in package
    assert library == BUILT
    assert not os.path.exists(os.path.join(os.path.dirname(package), "libfourpeel.so"))


def test_staged_package_installs_with_its_library(environment, tmp_path):
    pip_install(environment, STAGED, tmp_path)
    package, library = run(environment, tmp_path)
    installed = os.path.join(os.path.dirname(package), "libfourpeel.so")
    assert library == installed and os.path.isfile(installed)
    with open(installed, "rb") as a, open(BUILT, "rb") as b:
        assert a.read() == b.read()

