import os
import shutil
import subprocess
import sys

import pytest

import quorvel
from quorvel import _module


def run_python(code, **environment):
    env = dict(os.environ)
    env.update(environment)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                          text=True, cwd=os.path.dirname(os.path.dirname(__file__)))


def test_setting_names_a_file_or_a_directory():
    path = quorvel.library_path()
    code = "import quorvel; print(quorvel.running_median([4, 0, 3, 1, 2], 3).tolist())"
    for setting in (path, os.path.dirname(os.path.abspath(path))):
        done = run_python(code, QUORVEL_LIBRARY=setting)
        assert done.returncode == 0, done.stderr
        assert done.stdout.strip() == "[3, 1, 2]"


def test_a_wrong_setting_says_what_was_tried(tmp_path):
    code = "import quorvel; quorvel.running_median([1, 0], 1)"
    done = run_python(code, QUORVEL_LIBRARY=str(tmp_path / "missing.so"))
    assert done.returncode != 0
    assert "cannot load the module Quorvel; set QUORVEL_LIBRARY" in done.stderr
    assert "missing.so" in done.stderr
    done = run_python(code, QUORVEL_LIBRARY=str(tmp_path))
    assert f"QUORVEL_LIBRARY = {str(tmp_path)!r} is a directory without" in done.stderr


def test_found_on_the_library_path():
    directory = os.path.dirname(os.path.abspath(quorvel.library_path()))
    code = "import quorvel; print(quorvel.running_median([4, 0, 3, 1, 2], 5).tolist())"
    environment = {k: v for k, v in os.environ.items() if k != _module.LIBRARY_VARIABLE}
    environment["LD_LIBRARY_PATH"] = directory
    done = subprocess.run([sys.executable, "-c", code], env=environment, capture_output=True,
                          text=True, cwd=os.path.dirname(os.path.dirname(__file__)))
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "[2]"


@pytest.mark.skipif(sys.platform != "linux", reason="venv layout of Linux")
def test_pip_installs_the_package_from_the_source_tree(tmp_path):
    # Nothing from a package index: the system's setuptools builds it, offline.
    # pip builds in the tree it is given: a copy keeps the sources clean.
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    source = str(tmp_path / "source")
    shutil.copytree(here, source, ignore=shutil.ignore_patterns("tests", "__pycache__",
                                                                  "build", "*.egg-info"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                   check=True)
    python = str(venv / "bin" / "python")
    done = subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-build-isolation",
                           "--no-deps", "--quiet", source], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    environment = dict(os.environ, QUORVEL_LIBRARY=quorvel.library_path())
    done = subprocess.run(
        [python, "-c", "import quorvel; print(quorvel.__file__); "
                       "print(quorvel.running_median([4, 0, 3, 1, 2], 3, circular=True).tolist())"],
        env=environment, capture_output=True, text=True, cwd=str(tmp_path))
    assert done.returncode == 0, done.stderr
    installed_at, medians = done.stdout.split("\n")[:2]
    assert installed_at.startswith(str(venv))
    assert medians == "[2, 3, 1, 2, 2]"
