"""Builds the native libraries with CMake and ships them inside the package.

The package's metadata is in pyproject.toml; this file only adds the native build. build_py
configures the project one directory up (found by its CMakeLists.txt) in Release with the
tests, benchmarks and tool off, builds the shared library QuorvelChecked, installs its run-time
files into a staging directory (so it carries no path of the build machine) and copies it under
its soname as a real file. The wheel is
tagged for the platform, since it holds machine code, but not for one Python: the package
itself is pure Python over ctypes.

Offline, with the system's setuptools and wheel:
    pip install --no-build-isolation ./python
"""

import os
import shutil
import subprocess
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # only needed when a wheel is built
    bdist_wheel = None

# The package loads QuorvelChecked alone: it holds the whole core.
LIBRARIES = ("QuorvelChecked",)
HERE = os.path.dirname(os.path.abspath(__file__))


def project_root():
    """The nearest directory above this one whose CMakeLists.txt is the Quorvel project."""
    directory = os.path.dirname(HERE)
    while True:
        listing = os.path.join(directory, "CMakeLists.txt")
        if os.path.isfile(listing):
            with open(listing, encoding="utf-8") as file:
                if "project(Quorvel" in file.read():
                    return directory
        parent = os.path.dirname(directory)
        if parent == directory:
            raise RuntimeError("the Quorvel sources (a CMakeLists.txt with project(Quorvel)) "
                               "must be in a directory above " + HERE)
        directory = parent


def run(command):
    print(" ".join(command), flush=True)
    subprocess.run(command, check=True)


def shipped_files(stage_lib):
    """(soname, real file) of each library in the staging directory: the soname is the
    versioned link the loader asks for (libQuorvel.so.0), the file its target."""
    found = {}
    for name in sorted(os.listdir(stage_lib)):
        path = os.path.join(stage_lib, name)
        library = next((lib for lib in LIBRARIES if _is_library_file(name, lib)), None)
        if library is None:
            continue
        if os.path.islink(path) and os.path.isfile(path):
            found[library] = (name, os.path.realpath(path))
        elif library not in found and not os.path.islink(path):
            found[library] = (name, path)  # no versioned links on this platform
    missing = [lib for lib in LIBRARIES if lib not in found]
    if missing:
        raise RuntimeError(f"the build made no {', '.join(missing)} in {stage_lib}")
    return list(found.values())


def _is_library_file(name, library):
    # libQuorvel.so.0 but not libQuorvelChecked.so.0 for Quorvel; .dylib and .dll alike.
    for stem in ("lib" + library + ".", library + "."):
        if name.startswith(stem):
            rest = name[len(stem):]
            return rest.startswith(("so", "dylib", "dll")) or rest[:1].isdigit()
    return False


class build_native(build_py):
    """build_py, then the native libraries next to the package's modules."""

    def run(self):
        super().run()
        build_temp = os.path.abspath(os.path.join(self.get_finalized_command("build").build_base,
                                                  "native"))
        cmake_build = os.path.join(build_temp, "cmake")
        stage = os.path.join(build_temp, "stage")
        run(["cmake", "-S", project_root(), "-B", cmake_build,
             "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_INSTALL_LIBDIR=lib",
             "-DQUORVEL_BUILD_TESTS=OFF", "-DQUORVEL_BUILD_BENCHMARKS=OFF",
             "-DQUORVEL_BUILD_TOOLS=OFF", "-DQUORVEL_FUZZ=OFF", "-DQUORVEL_SANITIZE="])
        parallel = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        run(["cmake", "--build", cmake_build, "--config", "Release", "--parallel", parallel,
             "--target", *LIBRARIES])
        shutil.rmtree(stage, ignore_errors=True)
        run(["cmake", "--install", cmake_build, "--config", "Release", "--prefix", stage,
             "--component", "checked_runtime"])
        stage_lib = os.path.join(stage, "bin" if sys.platform == "win32" else "lib")
        # An editable install imports the package from the sources: the libraries go there.
        editable = getattr(self, "editable_mode", False)
        package_dir = os.path.join(HERE if editable else self.build_lib, "quorvel")
        os.makedirs(package_dir, exist_ok=True)
        for name, source in shipped_files(stage_lib):
            target = os.path.join(package_dir, name)
            if os.path.lexists(target):
                os.remove(target)
            shutil.copyfile(source, target)  # the content: a wheel keeps no symlinks
            shutil.copymode(source, target)


class NativeDistribution(Distribution):
    """Holds machine code: installed into the platform's library directory, and its wheel's
    files at the wheel's root rather than under purelib."""

    def has_ext_modules(self):
        return True


commands = {"build_py": build_native}

if bdist_wheel is not None:
    class bdist_wheel_native(bdist_wheel):
        """A wheel for this platform (it holds machine code) and any Python 3 (ctypes)."""

        def get_tag(self):
            _, _, platform = super().get_tag()
            return "py3", "none", platform

    commands["bdist_wheel"] = bdist_wheel_native

setup(cmdclass=commands, distclass=NativeDistribution)
