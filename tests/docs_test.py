#!/usr/bin/env python3
"""Runs the example sessions of the README and the manual pages and compares what they print.

    docs_test.py BIN_DIR DOCUMENT...

A session is a block of lines that start with "$ " (a command) and the lines after each command
(what it prints, standard output and standard error together, as a terminal shows them): a fenced
block in Markdown, a .nf/.fi block in a manual page. The sessions of one document run in order,
in one empty folder of their own, with BIN_DIR first on the path, so a later session sees the
files an earlier one left. Sessions that build with CMake need an installed package; the package
check runs that case, and they are skipped here.
"""
import os
import re
import subprocess
import sys
import tempfile

# The troff escapes the manual pages use in their examples.
TROFF_ESCAPES = [("\\-", "-"), ("\\(dq", '"'), ("\\e", "\\"), ("\\&", "")]


def sessions_of(path):
    """Yields (first line number, [(command, [expected line, ...]), ...]) for each session."""
    with open(path, encoding="utf-8") as document:
        lines = document.read().splitlines()
    if path.endswith(".md"):
        opens = lambda line: line.startswith("```")
        closes = opens
        text = lambda line: line
    else:
        opens = lambda line: line.startswith(".nf")
        closes = lambda line: line.startswith(".fi")

        def text(line):
            for escape, plain in TROFF_ESCAPES:
                line = line.replace(escape, plain)
            return line

    block, start = None, 0
    for number, line in enumerate(lines, 1):
        if block is None:
            if opens(line):
                block, start = [], number + 1
        elif closes(line):
            steps = []
            for entry in block:
                if entry.startswith("$ "):
                    steps.append((entry[2:], []))
                elif steps:
                    steps[-1][1].append(entry)
            if steps:
                yield start, steps
            block = None
        else:
            block.append(text(line))


def run(bin_dir, path):
    failures = 0
    environment = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""),
                       LC_ALL="C")
    environment.pop("LOMVIK_CRC_KERNEL", None)
    with tempfile.TemporaryDirectory() as folder:
        for start, steps in sessions_of(path):
            where = f"{os.path.basename(path)}:{start}"
            if any(re.match(r"\s*cmake\b", command) for command, _ in steps):
                print(f"skipped {where}: needs an installed package")
                continue
            for command, expected in steps:
                shown = subprocess.run(["bash", "-c", command], cwd=folder, env=environment,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, timeout=60)
                printed = shown.stdout.decode("utf-8", "replace").splitlines()
                if printed != expected:
                    failures += 1
                    print(f"FAILED {where}: $ {command}")
                    print("  expected:", *expected, sep="\n    ")
                    print("  printed:", *printed, sep="\n    ")
            print(f"ran {where}: {len(steps)} commands")
    return failures


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    bin_dir = os.path.abspath(sys.argv[1])
    failures = sum(run(bin_dir, path) for path in sys.argv[2:])
    print(f"{failures} example{'s' if failures != 1 else ''} printed other than documented")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
