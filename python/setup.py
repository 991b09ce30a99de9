"""Builds the native library and the quorvel tool with CMake and ships them inside the package.

The package's metadata is in pyproject.toml; this file only adds the native build. build_py
configures the project one directory up (found by its CMakeLists.txt) in Release with the
tests and benchmarks off, builds the shared library QuorvelChecked and the tool, installs their
run-time files into a staging directory (so they carry no path of the build machine) and copies
the library under its soname as a real file, and the tool as quorvel/bin/quorvel, which the
package's `quorvel` command runs. The wheel is tagged for the platform, since it holds machine
code, but not for one Python: the package itself is pure Python over ctypes.

QUORVEL_CMAKE_BUILD_DIR names a Quorvel build directory that is configured already (unsanitized,
with the tool): the targets are built and installed from there instead of from a configure of
its own, so a test run that has built the project compiles nothing again.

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
TOOL = "quorvel"
# The install components of the library and of the tool (cmake/install.cmake, tools/).
COMPONENTS = ("checked_runtime", "tool")
BUILD_DIR_VARIABLE = "QUORVEL_CMAKE_BUILD_DIR"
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


def cache_value(cmake_build, name):
    """The value of `name` in the CMake cache of cmake_build, None when it has none."""
    with open(os.path.join(cmake_build, "CMakeCache.txt"), encoding="utf-8") as file:
        for line in file:
            key, _, value = line.rstrip("\n").partition("=")
            if key.split(":")[0] == name:
                return value
    return None


def configured_build(cmake_build):
    """cmake_build, checked to be a configured Quorvel build whose library and tool can ship."""
    if not os.path.isfile(os.path.join(cmake_build, "CMakeCache.txt")):
        raise RuntimeError(f"{BUILD_DIR_VARIABLE}={cmake_build} is no configured CMake build")
    if cache_value(cmake_build, "CMAKE_PROJECT_NAME") != "Quorvel":
        raise RuntimeError(f"{BUILD_DIR_VARIABLE}={cmake_build} is not a build of Quorvel")
    if cache_value(cmake_build, "QUORVEL_SANITIZE"):
        # A sanitized library loads only into a Python with the sanitizer's runtime preloaded.
        raise RuntimeError(f"{BUILD_DIR_VARIABLE}={cmake_build} is a sanitized build")
    if cache_value(cmake_build, "QUORVEL_BUILD_TOOLS") not in ("ON", "TRUE", "1", "YES"):
        raise RuntimeError(f"{BUILD_DIR_VARIABLE}={cmake_build} does not build the tool")
    return cmake_build


def configure(build_temp):
    """A build directory of our own below build_temp, configured in Release."""
    cmake_build = os.path.join(build_temp, "cmake")
    run(["cmake", "-S", project_root(), "-B", cmake_build,
         "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_INSTALL_LIBDIR=lib", "-DCMAKE_INSTALL_BINDIR=bin",
         "-DQUORVEL_BUILD_TESTS=OFF", "-DQUORVEL_BUILD_BENCHMARKS=OFF",
         "-DQUORVEL_BUILD_TOOLS=ON", "-DQUORVEL_FUZZ=OFF", "-DQUORVEL_SANITIZE="])
    return cmake_build


def staged_tool(stage):
    """The tool's file in the staging directory (its bin directory, whatever the build's
    CMAKE_INSTALL_BINDIR)."""
    names = (TOOL + ".exe", TOOL) if sys.platform == "win32" else (TOOL,)
    for directory, _, files in os.walk(stage):
        for name in names:
            if name in files:
                return os.path.join(directory, name)
    raise RuntimeError(f"the build installed no {TOOL} tool into {stage}")


def staged_library_directory(stage):
    """The directory of the staged QuorvelChecked (lib, lib64, lib/<triplet> or bin)."""
    for directory, _, files in os.walk(stage):
        if any(_is_library_file(name, lib) for name in files for lib in LIBRARIES):
            return directory
    raise RuntimeError(f"the build installed no {', '.join(LIBRARIES)} into {stage}")


def copy_file(source, target):
    if os.path.lexists(target):
        os.remove(target)
    shutil.copyfile(source, target)  # the content: a wheel keeps no symlinks
    shutil.copymode(source, target)


class build_native(build_py):
    """build_py, then the native library and the tool next to the package's modules."""

    def run(self):
        super().run()
        build_temp = os.path.abspath(os.path.join(self.get_finalized_command("build").build_base,
                                                  "native"))
        given = os.environ.get(BUILD_DIR_VARIABLE)
        cmake_build = configured_build(os.path.abspath(given)) if given else configure(build_temp)
        stage = os.path.join(build_temp, "stage")
        parallel = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        run(["cmake", "--build", cmake_build, "--config", "Release", "--parallel", parallel,
             "--target", *LIBRARIES, TOOL])
        shutil.rmtree(stage, ignore_errors=True)
        for component in COMPONENTS:
            run(["cmake", "--install", cmake_build, "--config", "Release", "--prefix", stage,
                 "--component", component])
        # An editable install imports the package from the sources: the files go there.
        editable = getattr(self, "editable_mode", False)
        package_dir = os.path.join(HERE if editable else self.build_lib, "quorvel")
        os.makedirs(os.path.join(package_dir, "bin"), exist_ok=True)
        for name, source in shipped_files(staged_library_directory(stage)):
            copy_file(source, os.path.join(package_dir, name))
        tool = staged_tool(stage)
        copy_file(tool, os.path.join(package_dir, "bin", os.path.basename(tool)))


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
