#!/usr/bin/env python3
"""Runs every GoogleTest program of a configured build under valgrind's memcheck.

Each program runs once, whole (not once per test case), with the environment and working
directory that CTest gives its tests. Any invalid read or write, use of an uninitialised
value, or leak fails the run. Tests that drive the quorvel tool (their environment names it
in QUORVEL_TOOL) run with the tool itself under valgrind. Other host scripts (pytest, R) are
left to CTest.

    tests/memcheck.py [--preset release] [--exclude REGEX] [--skip-cases PATTERN]
"""
import argparse
import json
import os
import re
import shlex
import stat
import subprocess
import sys
import tempfile
import time

VALGRIND = [
    "valgrind", "--tool=memcheck", "--error-exitcode=99", "--leak-check=full",
    "--show-leak-kinds=definite,indirect,possible", "--errors-for-leak-kinds=definite,indirect,possible",
    "--track-origins=yes", "--quiet",
    # The allocation-failure test replaces malloc itself and forwards to glibc; let it.
    "--soname-synonyms=somalloc=nouserintercepts",
]


def environment_and_directory(test):
    env, cwd = {}, None
    for prop in test.get("properties", []):
        if prop["name"] == "ENVIRONMENT":
            for item in prop["value"]:
                key, _, value = item.partition("=")
                env[key] = value
        elif prop["name"] == "WORKING_DIRECTORY":
            cwd = prop["value"]
    return env, cwd


def listed_tests(preset):
    listing = subprocess.run(["ctest", "--preset", preset, "-N", "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    return json.loads(listing)["tests"]


def programs(tests):
    found = {}
    for test in tests:
        command = test.get("command") or []
        if not any(arg.startswith("--gtest_filter=") for arg in command):
            continue
        env, cwd = environment_and_directory(test)
        entry = found.setdefault(command[0], {"env": {}, "cwd": None})
        entry["env"].update(env)
        entry["cwd"] = entry["cwd"] or cwd
    return found


def tool_tests(tests):
    for test in tests:
        env, cwd = environment_and_directory(test)
        if "QUORVEL_TOOL" in env and test.get("command"):
            yield test["name"], test["command"], env, cwd


def valgrind_wrapper(tool, directory):
    """A script that runs the tool under valgrind, for tests that call the tool by path."""
    handle, path = tempfile.mkstemp(prefix="quorvel-under-valgrind-", dir=directory)
    with os.fdopen(handle, "w") as script:
        script.write("#!/bin/sh\nexec " + " ".join(map(shlex.quote, VALGRIND + [tool]))
                     + ' "$@"\n')
    os.chmod(path, stat.S_IRWXU)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preset", default="release")
    parser.add_argument("--exclude", default=None, help="skip programs whose path matches")
    # Tests that cap the child's address space (setrlimit) cannot run under valgrind, which
    # needs address space of its own, any more than under the sanitizers.
    parser.add_argument("--skip-cases", default="*MemoryFailure.*",
                        help="GoogleTest filter of test cases not to run under valgrind")
    args = parser.parse_args()

    tests = listed_tests(args.preset)
    failed = []
    for program, entry in sorted(programs(tests).items()):
        if args.exclude and re.search(args.exclude, program):
            continue
        env = dict(os.environ, **entry["env"])
        if args.skip_cases:
            env["GTEST_FILTER"] = "-" + args.skip_cases
        started = time.monotonic()
        result = subprocess.run(VALGRIND + [program], env=env, cwd=entry["cwd"],
                                stdout=subprocess.DEVNULL)
        seconds = time.monotonic() - started
        status = "clean" if result.returncode == 0 else f"FAILED (exit {result.returncode})"
        print(f"memcheck {os.path.basename(program)}: {status}, {seconds:.1f} s", flush=True)
        if result.returncode != 0:
            failed.append(program)
    with tempfile.TemporaryDirectory() as scratch:
        for name, command, test_env, cwd in tool_tests(tests):
            env = dict(os.environ, **test_env)
            env["QUORVEL_TOOL"] = valgrind_wrapper(test_env["QUORVEL_TOOL"], scratch)
            started = time.monotonic()
            # pytest reports its failures on standard output: keep both for a failing run.
            result = subprocess.run(command, env=env, cwd=cwd, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
            seconds = time.monotonic() - started
            status = "clean" if result.returncode == 0 else f"FAILED (exit {result.returncode})"
            print(f"memcheck {name} (the tool under valgrind): {status}, {seconds:.1f} s",
                  flush=True)
            if result.returncode != 0:
                print(result.stdout[-20000:], result.stderr, sep="\n", file=sys.stderr)
                failed.append(name)
    if failed:
        print("memcheck found errors in: " + ", ".join(failed), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
