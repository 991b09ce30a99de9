#!/usr/bin/env python3
"""Runs every GoogleTest case of a configured build under valgrind's memcheck.

Each test case CTest lists runs under valgrind with the environment and working directory
that CTest gives it, several at once (--jobs, by default one for each processor this process
may use): valgrind runs a program's threads one at a time, so a whole program at a time left
the other processors idle while its slowest cases ran. Any invalid read or write, use of an
uninitialised value, or leak fails the run. Tests that drive the quorvel tool (their
environment names it in QUORVEL_TOOL) run with the tool itself under valgrind. Other host
scripts (pytest, R) are left to CTest.

    tests/memcheck.py [--preset release] [--exclude REGEX] [--skip-cases PATTERN] [--jobs N]
"""
import argparse
import concurrent.futures
import fnmatch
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


def gtest_cases(tests):
    """(command, case, environment, directory) of each GoogleTest case CTest lists."""
    for test in tests:
        command = test.get("command") or []
        cases = [arg.partition("=")[2] for arg in command if arg.startswith("--gtest_filter=")]
        if cases:
            env, cwd = environment_and_directory(test)
            yield command, cases[0], env, cwd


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


def under_valgrind(label, command, env, cwd, capture=False):
    """Runs command; its line for the report, and what it printed when it failed."""
    started = time.monotonic()
    output = subprocess.PIPE if capture else subprocess.DEVNULL
    result = subprocess.run(command, env=env, cwd=cwd, stdout=output, stderr=subprocess.PIPE,
                            text=True)
    seconds = time.monotonic() - started
    status = "clean" if result.returncode == 0 else f"FAILED (exit {result.returncode})"
    printed = "" if result.returncode == 0 else "\n".join(
        part for part in ((result.stdout or "")[-20000:], result.stderr) if part)
    return label, f"memcheck {label}: {status}, {seconds:.1f} s", result.returncode == 0, printed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preset", default="release")
    parser.add_argument("--exclude", default=None, help="skip programs whose path matches")
    # Tests that cap the child's address space (setrlimit) cannot run under valgrind, which
    # needs address space of its own, any more than under the sanitizers.
    parser.add_argument("--skip-cases", default="*MemoryFailure.*",
                        help="GoogleTest filter of test cases not to run under valgrind")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)),
                        help="runs under valgrind at once")
    args = parser.parse_args()

    tests = listed_tests(args.preset)
    runs = []
    skipped = args.skip_cases.split(":") if args.skip_cases else []
    for command, case, test_env, cwd in gtest_cases(tests):
        if args.exclude and re.search(args.exclude, command[0]):
            continue
        if any(fnmatch.fnmatchcase(case, pattern) for pattern in skipped):
            continue
        env = dict(os.environ, **test_env)
        label = f"{os.path.basename(command[0])} {case}"
        runs.append((label, VALGRIND + command, env, cwd, False))
    with tempfile.TemporaryDirectory() as scratch:
        for name, command, test_env, cwd in tool_tests(tests):
            env = dict(os.environ, **test_env)
            env["QUORVEL_TOOL"] = valgrind_wrapper(test_env["QUORVEL_TOOL"], scratch)
            # pytest reports its failures on standard output: keep both for a failing run.
            runs.append((f"{name} (the tool under valgrind)", command, env, cwd, True))
        failed = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            for label, line, clean, printed in pool.map(lambda run: under_valgrind(*run), runs):
                print(line, flush=True)
                if not clean:
                    if printed:
                        print(printed, file=sys.stderr)
                    failed.append(label)
    if failed:
        print("memcheck found errors in: " + ", ".join(failed), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
