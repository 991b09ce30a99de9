#!/usr/bin/env python3
"""Runs every GoogleTest program of a configured build under valgrind's memcheck.

Each program runs once, whole (not once per test case), with the environment and working
directory that CTest gives its tests. Any invalid read or write, use of an uninitialised
value, or leak fails the run. Tests that are not native GoogleTest programs (host scripts)
are left to CTest.

    tests/memcheck.py [--preset release] [--exclude REGEX] [--skip-cases PATTERN]
"""
import argparse
import json
import os
import re
import subprocess
import sys
import time

VALGRIND = [
    "valgrind", "--tool=memcheck", "--error-exitcode=99", "--leak-check=full",
    "--show-leak-kinds=definite,indirect,possible", "--errors-for-leak-kinds=definite,indirect,possible",
    "--track-origins=yes", "--quiet",
    # The allocation-failure test replaces malloc itself and forwards to glibc; let it.
    "--soname-synonyms=somalloc=nouserintercepts",
]


def programs(preset):
    listing = subprocess.run(["ctest", "--preset", preset, "-N", "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    found = {}
    for test in json.loads(listing)["tests"]:
        command = test.get("command") or []
        if not any(arg.startswith("--gtest_filter=") for arg in command):
            continue
        entry = found.setdefault(command[0], {"env": {}, "cwd": None})
        for prop in test.get("properties", []):
            if prop["name"] == "ENVIRONMENT":
                for item in prop["value"]:
                    key, _, value = item.partition("=")
                    entry["env"][key] = value
            elif prop["name"] == "WORKING_DIRECTORY":
                entry["cwd"] = prop["value"]
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preset", default="release")
    parser.add_argument("--exclude", default=None, help="skip programs whose path matches")
    # Tests that cap the child's address space (setrlimit) cannot run under valgrind, which
    # needs address space of its own, any more than under the sanitizers.
    parser.add_argument("--skip-cases", default="*MemoryFailure.*",
                        help="GoogleTest filter of test cases not to run under valgrind")
    args = parser.parse_args()

    failed = []
    for program, entry in sorted(programs(args.preset).items()):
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
    if failed:
        print("memcheck found errors in: " + ", ".join(failed), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
