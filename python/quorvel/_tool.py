"""The package's `quorvel` command: the quorvel tool that pip built and shipped inside the
package (quorvel/bin), run with the same arguments, standard streams and exit code."""

import os
import sys


def tool_path():
    name = "quorvel.exe" if sys.platform == "win32" else "quorvel"
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin", name)


def main():
    path = tool_path()
    if not os.path.isfile(path):
        sys.stderr.write(f"quorvel: this installation of the package holds no tool ({path} is "
                         "missing); install the package again with pip\n")
        return 127
    if sys.platform == "win32":  # no exec there: the tool runs as a child, its code passed on
        import subprocess
        return subprocess.call([path, *sys.argv[1:]])
    sys.stdout.flush()
    sys.stderr.flush()
    # The tool replaces this process, so its streams and exit code are the command's own. It
    # names itself by the command the user typed.
    os.execv(path, [sys.argv[0], *sys.argv[1:]])


if __name__ == "__main__":
    sys.exit(main())
