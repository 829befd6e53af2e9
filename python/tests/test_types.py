"""The type hints, as a type checker of the user's sees them: Debian's mypy (python3's mypy 1.0.1,
whose typeshed knows the buffer protocol as _typeshed.ReadableBuffer) finds a str where bytes
belong, and passes --strict on the README's Python examples."""
import os
import re
import shutil
import subprocess
import sys

import pytest

import lomvik

README = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "README.md")


def mypy(folder, *files):
    if shutil.which("mypy") is None:
        pytest.skip("needs mypy (Debian's mypy), which is missing")
    environment = dict(os.environ, MYPYPATH=os.path.dirname(os.path.dirname(lomvik.__file__)))
    return subprocess.run(["mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull,
                           *files], cwd=folder, env=environment, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, universal_newlines=True)


def test_the_readme_examples_pass_mypy_strict(tmp_path):
    with open(README, encoding="utf-8") as readme:
        text = readme.read()
    examples = re.findall(r"<!-- file: (\S+\.py) -->\n```python\n(.*?)```", text, re.S)
    assert examples
    for name, code in examples:
        (tmp_path / name).write_text(code)
    done = mypy(tmp_path, *(name for name, _ in examples))
    assert done.returncode == 0, done.stdout


def test_mypy_finds_wrong_arguments(tmp_path):
    (tmp_path / "wrong.py").write_text(
        "import lomvik\n"
        "lomvik.crc16('text')\n"
        "lomvik.Crc16(b'abc', usedforsecurity=False).update('more')\n"
        "lomvik.stamp('a.bin', 'sideways')\n"
        "lomvik.crc16(b'abc', value=1) + lomvik.crc16(memoryview(b'abc'))\n"
        "lomvik.crc16(bytearray(b'abc'), 1)\n")
    done = mypy(tmp_path, "wrong.py")
    flagged = sorted(set(re.findall(r"^wrong\.py:(\d+): error", done.stdout, re.M)))
    assert flagged == ["2", "3", "4"], done.stdout


def test_the_hints_match_the_module(tmp_path):
    # stubtest (Debian's mypy) compares the hints with the module as it runs: the arguments,
    # which inspect.signature() tells, and their kinds.
    import importlib.util
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("needs mypy (Debian's mypy) for this Python, which is missing")
    (tmp_path / "allowed").write_text(
        "# What every struct sequence (os.stat_result, ...) has.\n"
        "lomvik.Summary.__match_args__\nlomvik.Summary.n_fields\n"
        "lomvik.Summary.n_sequence_fields\nlomvik.Summary.n_unnamed_fields\n")
    found = os.path.dirname(os.path.dirname(lomvik.__file__))
    environment = dict(os.environ, PYTHONPATH=found)
    # An installed module mypy finds by itself, and refuses a site-packages in MYPYPATH.
    if os.path.basename(found) not in ("site-packages", "dist-packages"):
        environment["MYPYPATH"] = found
    done = subprocess.run([sys.executable, "-m", "mypy.stubtest", "lomvik", "--allowlist",
                           str(tmp_path / "allowed")], cwd=tmp_path, env=environment,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          universal_newlines=True)
    assert done.returncode == 0, done.stdout
