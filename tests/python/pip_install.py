"""pip builds the native library and the quorvel tool and ships them in the package, offline.

A copy of the sources that the build reads (so the tree under test stays clean) is installed
into a fresh venv with --no-build-isolation; the package is imported from another directory
with no setting that points at a library, and the venv's `quorvel` command runs the shipped
tool (its version, a small median, a failure's exit code and message). Then `pip wheel` makes
a wheel of the same copy, which must be tagged for the platform and hold the one library it
loads as a real file under its soname and the tool as an executable file, and installs into a
second fresh venv where the same checks pass. QUORVEL_LIBRARY still overrides the installed
libraries. With QUORVEL_CMAKE_BUILD_DIR set (python/setup.py), the native files come from that
build instead of a configure of the copy.

usage: pip_install.py SOURCE_ROOT WORK_DIRECTORY
"""

import os
import re
import shutil
import subprocess
import sys
import zipfile

PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
SOURCES = ("CMakeLists.txt", "cmake", "include", "src", "tools", "python")
LIBRARIES = ("libQuorvelChecked.so.0",)
TOOL = "quorvel/bin/quorvel"
CHECK = ("import quorvel; print(quorvel.running_median([4, 0, 3, 1, 2], 3).tolist()); "
         "print(quorvel.library_path())")
# Nothing that could point the package at a library, or pip at an index or a user cache.
DROPPED = ("QUORVEL_LIBRARY", "QUORVEL_CLOSED_FORM_LIBRARY", "LD_LIBRARY_PATH", "LD_PRELOAD",
           "PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV", "PIP_INDEX_URL", "PIP_EXTRA_INDEX_URL")


def environment():
    env = {k: v for k, v in os.environ.items() if k not in DROPPED}
    env.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_CACHE_DIR="1")
    return env


def run(command, cwd=None):
    done = subprocess.run(command, cwd=cwd, env=environment(), capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"failed ({done.returncode}): {' '.join(command)}\n{done.stdout}\n{done.stderr}")
    return done.stdout


def copy_sources(root, target):
    ignore = shutil.ignore_patterns("tests", "build", "__pycache__", "*.egg-info", "*.so*")
    for name in SOURCES:
        source = os.path.join(root, name)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(target, name), ignore=ignore)
        else:
            shutil.copy2(source, os.path.join(target, name))


def fresh_venv(path):
    run([PYTHON, "-m", "venv", "--system-site-packages", path])
    return os.path.join(path, "bin", "python")


def import_from_elsewhere(python, venv, elsewhere):
    medians, loaded = run([python, "-c", CHECK], cwd=elsewhere).splitlines()[:2]
    assert medians == "[3, 1, 2]", medians
    assert os.path.realpath(loaded).startswith(os.path.realpath(venv) + os.sep), loaded


def tool_from_venv(python, venv, elsewhere):
    """The venv's `quorvel` command is the shipped tool: same version, rows, streams and codes."""
    command = os.path.join(venv, "bin", "quorvel")
    version = run([python, "-c", "import quorvel; print(quorvel.__version__)"], cwd=elsewhere)
    assert run([command, "--version"], cwd=elsewhere).strip() == "quorvel " + version.strip()
    done = subprocess.run([command, "median", "-", "--window", "3"], input="4\n0\n3\n1\n2\n",
                          cwd=elsewhere, env=environment(), capture_output=True, text=True)
    assert (done.returncode, done.stdout, done.stderr) == (0, "index\tmedian\n0\t3\n1\t1\n2\t2\n",
                                                           ""), done
    # Bad input: the tool's exit code 1 and its message on standard error, nothing else.
    done = subprocess.run([command, "median", "-", "--window", "1"], input="4\nx\n",
                          cwd=elsewhere, env=environment(), capture_output=True, text=True)
    assert done.returncode == 1 and 'not a number: "x"' in done.stderr, done


def main(root, work):
    shutil.rmtree(work, ignore_errors=True)
    source, elsewhere, wheels = (os.path.join(work, d) for d in ("source", "elsewhere", "wheels"))
    for directory in (source, elsewhere, wheels):
        os.makedirs(directory)
    copy_sources(root, source)
    package = os.path.join(source, "python")

    first = os.path.join(work, "venv-source")
    python = fresh_venv(first)
    run([python, "-m", "pip", "install", "--no-build-isolation", "--no-deps", package])
    import_from_elsewhere(python, first, elsewhere)
    tool_from_venv(python, first, elsewhere)

    run([python, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "-w", wheels,
         package])
    (wheel,) = os.listdir(wheels)
    assert re.fullmatch(r"quorvel-[0-9.]+-py3-none-linux_[A-Za-z0-9_]+\.whl", wheel), wheel
    with zipfile.ZipFile(os.path.join(wheels, wheel)) as archive:
        shipped = {os.path.basename(i.filename): i for i in archive.infolist()
                   if i.filename.startswith("quorvel/lib")}
        assert sorted(shipped) == sorted(LIBRARIES), sorted(shipped)
        tool = archive.getinfo(TOOL)
        for info in (*shipped.values(), tool):
            is_link = (info.external_attr >> 16) & 0o170000 == 0o120000
            assert not is_link and info.file_size > 1000, (info.filename, info.file_size)
        assert (tool.external_attr >> 16) & 0o111, ("the tool is not executable", tool)

    # The setting still overrides the package's own libraries: a wrong one is an error.
    missing = os.path.join(work, "missing", "libQuorvelChecked.so.0")
    done = subprocess.run([python, "-c", CHECK], cwd=elsewhere, capture_output=True, text=True,
                          env=dict(environment(), QUORVEL_LIBRARY=missing))
    assert done.returncode != 0 and missing in done.stderr, done.stdout + done.stderr

    second = os.path.join(work, "venv-wheel")
    python = fresh_venv(second)
    run([python, "-m", "pip", "install", "--no-deps", os.path.join(wheels, wheel)])
    import_from_elsewhere(python, second, elsewhere)
    tool_from_venv(python, second, elsewhere)
    print("installed from the sources and from", wheel)


if __name__ == "__main__":
    main(*sys.argv[1:3])
