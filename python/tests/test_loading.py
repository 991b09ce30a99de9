import os
import shutil
import subprocess
import sys

import quorvel
from quorvel import _module


def run_python(code, **environment):
    env = dict(os.environ)
    env.update(environment)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                          text=True, cwd=os.path.dirname(os.path.dirname(__file__)))


def test_setting_names_a_file_or_a_directory():
    path = quorvel.library_path()
    directory = os.path.dirname(os.path.abspath(path))
    code = "import quorvel; print(quorvel.running_median([4, 0, 3, 1, 2], 3).tolist())"
    # The library itself, another file beside it (the directory counts), or the directory.
    for setting in (path, os.path.join(directory, "libQuorvel.so.0"), directory):
        done = run_python(code, QUORVEL_LIBRARY=setting)
        assert done.returncode == 0, done.stderr
        assert done.stdout.strip() == "[3, 1, 2]"


def test_a_wrong_setting_says_what_was_tried(tmp_path):
    code = "import quorvel; quorvel.running_median([1, 0], 1)"
    done = run_python(code, QUORVEL_LIBRARY=str(tmp_path / "missing.so"))
    assert done.returncode != 0
    assert "cannot load the library QuorvelChecked; set QUORVEL_LIBRARY" in done.stderr
    assert "missing.so" in done.stderr
    done = run_python(code, QUORVEL_LIBRARY=str(tmp_path))
    assert f"QUORVEL_LIBRARY = {str(tmp_path)!r} is a directory without" in done.stderr
    shutil.copy(quorvel.library_path(), tmp_path)  # it holds the whole core: nothing else needed
    done = run_python(code, QUORVEL_LIBRARY=str(tmp_path))
    assert done.returncode == 0, done.stderr


def test_found_on_the_library_path():
    directory = os.path.dirname(os.path.abspath(quorvel.library_path()))
    code = "import quorvel; print(quorvel.running_median([4, 0, 3, 1, 2], 5).tolist())"
    environment = {k: v for k, v in os.environ.items() if k != _module.LIBRARY_VARIABLE}
    environment["LD_LIBRARY_PATH"] = directory
    done = subprocess.run([sys.executable, "-c", code], env=environment, capture_output=True,
                          text=True, cwd=os.path.dirname(os.path.dirname(__file__)))
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "[2]"
