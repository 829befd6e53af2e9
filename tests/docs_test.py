#!/usr/bin/env python3
"""Runs the example sessions of the README and the manual pages and compares what they print.

    docs_test.py BIN_DIR DOCUMENT...

A session is a block of lines that start with "$ " (a command) and the lines after each command
(what it prints, standard output and standard error together, as a terminal shows them): a fenced
block in Markdown, a .nf/.fi block in a manual page. A line "..." among them stands for any lines
(output that differs from run to run, such as a build's). The sessions of one document run in
order, in one empty folder of their own, with BIN_DIR first on the path, so a later session sees
the files an earlier one left.

A fenced block right after a line "<!-- file: PATH -->" is a file: it is written to PATH in that
folder, where the document shows it, for the sessions after it. Every other fenced block of shell
commands (```sh) runs as a script there, and must end with status 0; one that cannot run here
(a Windows cmd block, one that needs other hosts) says why on a line "<!-- not run: WHY -->" right
before it, and is reported as left out. Every command of a session must end with status 0 unless
the session shows its status ("$?").

Sessions that build against the library (cmake, pkg-config, meson, make, a compiler) find it
installed: the build in BIN_DIR is installed once into a prefix of the test's own, named by
PKG_CONFIG_PATH and CMAKE_PREFIX_PATH; sessions that import the lomvik Python module (in the
command, or in a file of the document that the command names) find it there too, by PYTHONPATH
(and its library by LD_LIBRARY_PATH). With LOMVIK_TEST_SANITIZED=1 (a build whose library only
links into programs built with the same sanitizers) they are skipped, and so is a session that
needs a tool this machine lacks (meson, GNU parallel, ...), saying so; with
LOMVIK_TEST_ALL_TOOLS=1 (CI, which installs them all) a missing tool is a failure.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

# The troff escapes the manual pages use in their examples.
TROFF_ESCAPES = [("\\-", "-"), ("\\(dq", '"'), ("\\e", "\\"), ("\\&", "")]
FILE_MARK = re.compile(r"<!-- file: (\S+) -->")
NOT_RUN_MARK = re.compile(r"<!-- not run: (.+) -->")
BUILDS = re.compile(r"(^|[\s;&|(])(cmake|pkg-config|meson|make|g\+\+|c\+\+|cc|gcc)\b")
TOOLS = ["cmake", "pkg-config", "meson", "make", "g++", "cc", "gcc", "parallel", "python3", "xargs",
         "find"]


def parts_of(path):
    """Yields ("file", path, text), ("session", first line number, [(command, [line])]) and
    ("script", first line number, (language, text, why it is not run or None))."""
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

    block, start, file_name, previous, language, not_run = None, 0, None, "", "", None
    for number, line in enumerate(lines, 1):
        if block is None:
            if opens(line):
                block, start = [], number + 1
                mark = FILE_MARK.fullmatch(previous.strip())
                file_name = mark.group(1) if mark else None
                mark = NOT_RUN_MARK.fullmatch(previous.strip())
                not_run = mark.group(1) if mark else None
                language = line[3:].strip() if path.endswith(".md") else ""
            previous = line
        elif closes(line):
            if file_name is not None:
                yield "file", file_name, "\n".join(block) + "\n"
            elif language:
                yield "script", start, (language, "\n".join(block) + "\n", not_run)
            else:
                steps = []
                for entry in block:
                    if entry.startswith("$ "):
                        steps.append((entry[2:], []))
                    elif steps:
                        steps[-1][1].append(entry)
                if steps:
                    yield "session", start, steps
            block, previous = None, line
        else:
            block.append(line if file_name is not None else text(line))


def matches(expected, printed):
    """Whether the printed lines are the expected ones, "..." standing for any lines."""
    if not expected:
        return not printed
    if expected[0] == "...":
        return any(matches(expected[1:], printed[skip:]) for skip in range(len(printed) + 1))
    return bool(printed) and printed[0] == expected[0] and matches(expected[1:], printed[1:])


class Package:
    """The build installed once into a prefix of its own, for the sessions that build against it."""

    def __init__(self, bin_dir, folder):
        self.bin_dir, self.prefix, self.environment = bin_dir, os.path.join(folder, "prefix"), None
        self.python = []

    def environment_for(self, base):
        if self.environment is None:
            subprocess.run(["cmake", "--install", self.bin_dir, "--prefix", self.prefix],
                           check=True, stdout=subprocess.DEVNULL)
            pc = [root for root, _, files in os.walk(self.prefix)
                  if "lomvik.pc" in files]
            self.environment = dict(base, CMAKE_PREFIX_PATH=self.prefix,
                                    PKG_CONFIG_PATH=os.pathsep.join(pc))
            self.python = [os.path.dirname(root) for root, _, files in os.walk(self.prefix)
                           if os.path.basename(root) == "lomvik" and "__init__.py" in files]
            if self.python:
                # The module finds the library there (a build for /usr gives it no run path).
                libraries = [root for root, _, files in os.walk(self.prefix)
                             if "liblomvik.so.1" in files]
                self.environment["PYTHONPATH"] = os.pathsep.join(self.python)
                self.environment["LD_LIBRARY_PATH"] = os.pathsep.join(libraries)
        return self.environment


# Python modules from elsewhere that a file of a document may import (as "the Python module NAME"
# it needs: a session that runs the file is skipped where Python cannot import it).
OTHER_MODULES = re.compile(r"^(?:import|from) (tqdm)\b", re.M)


def lacking_modules(commands, needs, environment):
    """The Python modules from elsewhere that the files these commands name import, and that the
    Python of these commands cannot import."""
    wanted = {module for name, modules in needs.items()
              if any(name in command for command in commands) for module in modules}
    return [f"the Python module {module}" for module in sorted(wanted)
            if subprocess.run(["python3", "-c", f"import {module}"], env=environment,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode]


def lacking_tools(commands):
    """The tools these commands need that this machine lacks."""
    return [tool for tool in TOOLS
            if any(re.search(r"(^|[\s;&|(])" + re.escape(tool) + r"(\s|$)", command)
                   for command in commands) and shutil.which(tool) is None]


def run(bin_dir, path, package):
    failures = 0
    environment = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""),
                       LC_ALL="C")
    environment.pop("LOMVIK_CRC_KERNEL", None)
    all_tools = os.environ.get("LOMVIK_TEST_ALL_TOOLS") == "1"
    module_files = set()  # the files of the document that import the Python module
    other_modules = {}  # the files that import Python modules from elsewhere, and those modules
    with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as python_dir:
        # "python3" in a session is the Python this test runs under, for which the module was
        # built, whatever the PATH would find first (a pyenv's, a virtual environment's).
        os.symlink(sys.executable, os.path.join(python_dir, "python3"))
        environment["PATH"] = os.pathsep.join([bin_dir, python_dir, os.environ.get("PATH", "")])
        for kind, where_or_name, content in parts_of(path):
            uses_module = lambda command: "import lomvik" in command or any(
                name in command for name in module_files)
            if kind == "file":
                if "import lomvik" in content:
                    module_files.add(where_or_name)
                if OTHER_MODULES.search(content):
                    other_modules[where_or_name] = OTHER_MODULES.findall(content)
                target = os.path.join(folder, where_or_name)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "w", encoding="utf-8") as file:
                    file.write(content)
                continue
            where = f"{os.path.basename(path)}:{where_or_name}"
            if kind == "script":
                language, text, not_run = content
                if not_run is not None:
                    print(f"left out {where} ({language}): {not_run}")
                    continue
                if language != "sh":
                    failures += 1
                    print(f"FAILED {where}: a {language} block that neither runs here nor says why")
                    continue
                commands = [text]
            else:
                commands = [command for command, _ in content]
            if os.environ.get("LOMVIK_TEST_SANITIZED") == "1" and any(
                    BUILDS.search(command) or uses_module(command) for command in commands):
                print(f"skipped {where}: builds against a sanitized library")
                continue
            if any(uses_module(command) for command in commands):
                package.environment_for(environment)
                if not package.python:
                    print(f"skipped {where}: needs the Python module, which this build lacks")
                    continue
            lacking = lacking_tools(commands) + lacking_modules(
                commands, other_modules, package.environment_for(environment)
                if any(uses_module(command) for command in commands) else environment)
            if lacking and all_tools:
                failures += 1
                print(f"FAILED {where}: needs {', '.join(lacking)}, which this machine lacks")
                continue
            if lacking:
                print(f"skipped {where}: needs {', '.join(lacking)}, which this machine lacks")
                continue
            steps = content if kind == "session" else [(text, None)]
            for command, expected in steps:
                uses = environment
                if BUILDS.search(command) or uses_module(command):
                    uses = package.environment_for(environment)
                shown = subprocess.run(["bash", "-c", command], cwd=folder, env=uses,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, timeout=300)
                printed = shown.stdout.decode("utf-8", "replace").splitlines()
                if expected is not None and not matches(expected, printed):
                    failures += 1
                    print(f"FAILED {where}: $ {command}")
                    print("  expected:", *expected, sep="\n    ")
                    print("  printed:", *printed, sep="\n    ")
                elif shown.returncode != 0 and "$?" not in command:
                    failures += 1
                    print(f"FAILED {where}: ended with status {shown.returncode}: {command}")
                    print("  printed:", *printed, sep="\n    ")
            print(f"ran {where}: {len(steps)} {'commands' if kind == 'session' else 'script'}")
    return failures


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    bin_dir = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as installed:
        package = Package(bin_dir, installed)
        failures = sum(run(bin_dir, path, package) for path in sys.argv[2:])
    print(f"{failures} example{'s' if failures != 1 else ''} printed other than documented")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
