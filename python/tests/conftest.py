"""What the tests of the lomvik module share: the programs to compare it with, and a folder.

LOMVIK_BIN_DIR names the folder of Lomvik, Lomvik-check and Lomvik-stamp (ctest sets it to the
build's); without it they are taken from PATH.
"""
import json
import os
import shutil
import subprocess

import pytest

# Times the tests give their files, seconds after the epoch: long past, so that no read waits for
# a file's recent change to settle, and in an order that says which file is later.
DATA_TIME = 1_000_000_000
INF_TIME = 1_100_000_000
LATER_TIME = 1_200_000_000


class Programs:
    def __init__(self, folder):
        self.folder = folder

    def path(self, name):
        found = os.path.join(self.folder, name) if self.folder else shutil.which(name)
        if not found or not os.path.exists(found):
            pytest.skip(f"{name} not found (set LOMVIK_BIN_DIR)")
        return found

    def run(self, name, *arguments, cwd=None):
        return subprocess.run([self.path(name), *arguments], cwd=cwd, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=dict(os.environ, LC_ALL="C"))

    def json_lines(self, name, *arguments, cwd=None):
        """The objects of a folder program's --json output: the records, then the summary."""
        done = self.run(name, "--json", "--no-progress", *arguments, cwd=cwd)
        objects = [json.loads(line) for line in done.stdout.decode().splitlines()]
        return objects[:-1], objects[-1], done.returncode


@pytest.fixture
def programs():
    return Programs(os.environ.get("LOMVIK_BIN_DIR"))


def write(path, data, when=DATA_TIME):
    with open(path, "wb") as file:
        file.write(data)
    os.utime(path, (when, when))


def read(path):
    try:
        with open(path, "rb") as file:
            return file.read()
    except FileNotFoundError:
        return None
