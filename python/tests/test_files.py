"""One data file: every mode of stamp, and check, against what the programs write and say."""
import errno
import os
import pathlib
import threading

import pytest

import lomvik
from conftest import DATA_TIME, INF_TIME, LATER_TIME, read, write


def sealed(body):
    """An inf file with body from its byte 4 on, and the seal of it."""
    return b"%04x" % lomvik.crc16(body) + body


# What a data file and its inf file may be found as: (data, inf file or None, data file's time).
# The inf file's time is INF_TIME.
SCENES = {
    "no inf file": (b"abc", None, DATA_TIME),
    "right": (b"abc", sealed(b"59d2\n"), DATA_TIME),
    "right with a tail": (b"abc", sealed(b"59d2 tail\r\nmore\n"), DATA_TIME),
    "stale": (b"abd", sealed(b"59d2 kept tail\n"), LATER_TIME),
    "damaged": (b"abd", sealed(b"59d2\n"), DATA_TIME),
    "wrong seal": (b"abc", b"0000" + b"59d2\n", DATA_TIME),
    "stale and wrong seal": (b"abd", b"1234" + b"59d2\n", LATER_TIME),
    "malformed": (b"abc", b"59d2", DATA_TIME),
    "not hex": (b"abc", b"XYZW59d2\n", DATA_TIME),
    "empty data": (b"", sealed(b"0000\n"), DATA_TIME),
}

# Each mode of stamp and the command line of the program that does the same to one file.
LOMVIK_STAMP = "Lomvik-stamp"
MODES = [
    ("update", {}, LOMVIK_STAMP, []),
    ("update", {"force": True}, LOMVIK_STAMP, ["--force"]),
    ("update", {"dry_run": True}, LOMVIK_STAMP, ["--dry-run"]),
    ("create", {}, LOMVIK_STAMP, ["-n"]),
    ("create", {"dry_run": True}, LOMVIK_STAMP, ["-n", "--dry-run"]),
    ("reseal", {}, LOMVIK_STAMP, ["-i"]),
    ("reseal", {"force": True}, LOMVIK_STAMP, ["-i", "--force"]),
    ("reseal", {"force": True, "dry_run": True}, LOMVIK_STAMP, ["-i", "--force", "--dry-run"]),
    ("stamp_in_place", {}, "Lomvik", []),
    ("stamp_new", {}, "Lomvik", ["-n"]),
    ("seal_only", {}, "Lomvik", ["-i"]),
    ("show_data_crc", {}, "Lomvik", ["-v"]),
    ("show_seal", {}, "Lomvik", ["-i", "-v"]),
]


def lay_out(folder, scene):
    data, inf, when = SCENES[scene]
    folder.mkdir()
    path = folder / "image.bin"
    write(path, data, when)
    if inf is not None:
        write(str(path) + ".inf", inf, INF_TIME)
    return path


@pytest.mark.parametrize("scene", SCENES)
@pytest.mark.parametrize("mode,flags,program,options", MODES,
                         ids=[f"{mode}{''.join('-' + f for f in flags)}" for mode, flags, _, _ in MODES])
def test_stamp_writes_what_the_program_writes(tmp_path, programs, monkeypatch, scene, mode, flags,
                                              program, options):
    theirs = lay_out(tmp_path / "program", scene)
    ours = lay_out(tmp_path / "module", scene)
    if program == LOMVIK_STAMP:
        records, _, _ = programs.json_lines(program, *options, "image.bin", cwd=theirs.parent)
    else:
        done = programs.run(program, *options, str(theirs))
    monkeypatch.chdir(ours.parent)
    result = lomvik.stamp("image.bin", mode, **flags)
    assert result.name == "image.bin"
    assert read(str(ours) + ".inf") == read(str(theirs) + ".inf")
    if program == LOMVIK_STAMP:
        assert [result.to_dict()] == records
    elif mode in ("show_data_crc", "show_seal"):
        shown = done.stdout.decode().splitlines()[-1]
        crc = result.data_crc if mode == "show_data_crc" else result.inf_body_crc
        if result.outcome == "viewed":
            assert shown == "CRC = %04x" % crc
        else:
            assert done.returncode != 0 and result.failed
    else:
        assert (done.returncode == 0) == (not result.failed), done.stdout


@pytest.mark.parametrize("scene", SCENES)
def test_check_says_what_lomvik_check_says(tmp_path, programs, monkeypatch, scene):
    path = lay_out(tmp_path / "tree", scene)
    records, summary, status = programs.json_lines("Lomvik-check", "image.bin", cwd=path.parent)
    monkeypatch.chdir(path.parent)
    result = lomvik.check("image.bin")
    assert [result.to_dict()] == records
    assert result.severity == status == summary["status"]
    # Nothing written, and the same once more.
    assert lomvik.check(str(path)).outcome == result.outcome


def test_paths_of_every_kind_and_names_that_are_not_utf8(tmp_path):
    name = os.fsencode(str(tmp_path)) + b"/caf\xe9 \xff.bin"
    write(name, b"abc")
    for given in (name, os.fsdecode(name), pathlib.Path(os.fsdecode(name))):
        result = lomvik.crc_of_file(given)
        assert (result.outcome, result.data_crc, result.name) == ("viewed", 0x59D2, os.fspath(given))
    result = lomvik.stamp(os.fsdecode(name), "create")
    assert result.outcome == "created" and result.written
    assert read(name + b".inf") == sealed(b"59d2\n")
    assert lomvik.check(name).outcome == "ok"


def test_failures_are_results(tmp_path):
    missing = tmp_path / "missing"
    for call in (lomvik.check, lambda path: lomvik.stamp(path, "stamp_new"),
                 lambda path: lomvik.stamp(path, "show_data_crc")):
        result = call(missing)
        assert (result.outcome, result.problem, result.subject, result.error) == (
            "unreadable", "read_failed", "data", errno.ENOENT)
        assert result.reason == f"cannot read {missing}: No such file or directory"
        assert result.failed and result.severity == 2 and result.data_crc is None
    write(tmp_path / "data", b"abc")
    unstamped = lomvik.check(tmp_path / "data")
    assert (unstamped.outcome, unstamped.reason, unstamped.data_crc) == ("unstamped",
                                                                        "no inf file", None)
    ok = lomvik.stamp(tmp_path / "data")
    assert (ok.outcome, ok.reason, ok.failed, ok.severity) == ("created", None, False, 0)


# A path that names an inf file: (files laid out, the mode and flags of stamp, the program and
# its options that do the same).
NAMED_INF = [
    ({"x": b"abc", "x.inf": sealed(b"0000\n")}, "update", {}, LOMVIK_STAMP, []),
    ({"x": b"abc", "x.inf": b"0000" + b"59d2\n"}, "reseal", {}, LOMVIK_STAMP, ["-i"]),
    ({"x": b"abc"}, "create", {"dry_run": True}, LOMVIK_STAMP, ["-n", "--dry-run"]),
    ({"x.inf": sealed(b"59d2\n")}, "update", {}, LOMVIK_STAMP, []),
    ({}, "create", {}, LOMVIK_STAMP, ["-n"]),
    ({"x": b"abc", "x.inf": b"abd"}, "stamp_new", {}, "Lomvik", ["-n"]),
    ({"x": b"abc", "x.inf": sealed(b"0000\n")}, "show_data_crc", {}, "Lomvik", ["-v"]),
]


@pytest.mark.parametrize("files,mode,flags,program,options", NAMED_INF)
def test_a_named_inf_file_as_each_program_takes_it(tmp_path, programs, monkeypatch, files, mode,
                                                    flags, program, options):
    for side in ("theirs", "ours"):
        (tmp_path / side).mkdir()
        for name, data in files.items():
            write(tmp_path / side / name, data)
    monkeypatch.chdir(tmp_path / "ours")
    result = lomvik.stamp("x.inf", mode, **flags)
    if program == LOMVIK_STAMP:
        records, _, _ = programs.json_lines(program, *options, "x.inf", cwd=tmp_path / "theirs")
        assert [result.to_dict()] == records
    else:
        done = programs.run(program, *options, "x.inf", cwd=tmp_path / "theirs")
        assert (done.returncode == 0) == (not result.failed) and result.name == "x.inf"
    assert sorted(os.listdir(".")) == sorted(os.listdir(tmp_path / "theirs"))
    for name in os.listdir("."):
        assert read(name) == read(tmp_path / "theirs" / name), name


def test_a_folder_named_as_an_inf_file_is_no_inf_file(tmp_path):
    (tmp_path / "x.inf").mkdir()
    write(tmp_path / "x.inf" / "inside.bin", b"abc")
    result = lomvik.stamp(tmp_path / "x.inf", "update")
    assert (result.outcome, result.name) == ("unreadable", str(tmp_path / "x.inf"))
    assert os.listdir(tmp_path / "x.inf") == ["inside.bin"]


def test_crc_of_file_raises_what_open_raises(tmp_path):
    write(tmp_path / "data", b"abc")
    (tmp_path / "folder").mkdir()
    os.symlink(tmp_path / "nowhere", tmp_path / "broken")
    closed = tmp_path / "closed"
    write(closed, b"abc")
    closed.chmod(0)
    cases = [tmp_path / "missing", tmp_path / "folder", tmp_path / "broken",
             os.fsencode(str(tmp_path / "missing")), tmp_path / "data" / "below"]
    if os.geteuid() != 0:
        cases.append(closed)
    for path in cases:
        with pytest.raises(OSError) as expected:
            open(path, "rb").read()
        with pytest.raises(OSError) as raised:
            lomvik.crc_of_file(path)
        assert type(raised.value) is type(expected.value), path
        assert (raised.value.errno, raised.value.filename) == (expected.value.errno, path)
        assert raised.value.strerror == expected.value.strerror
    assert lomvik.crc_of_file(tmp_path / "data").data_crc == 0x59D2


def test_results_compare_pickle_and_show_their_outcome(tmp_path):
    import pickle
    write(tmp_path / "data", b"abc")
    write(os.fsencode(str(tmp_path)) + b"/\xff", b"abd")
    results = [lomvik.crc_of_file(tmp_path / "data"), lomvik.stamp(tmp_path / "data", "create"),
               lomvik.check(tmp_path / "data"), lomvik.check(tmp_path / "missing"),
               lomvik.check(os.fsencode(str(tmp_path)) + b"/\xff"),
               lomvik.stamp(tmp_path / "data", "update", dry_run=True)]
    for result in results:
        copy = pickle.loads(pickle.dumps(result))
        assert copy == result and not copy != result and hash(copy) == hash(result)
        assert (copy.to_dict(), copy.reason, copy.error, copy.name) == (
            result.to_dict(), result.reason, result.error, result.name)
        assert repr(result) == f"lomvik.Result(name={result.name!r}, outcome={result.outcome!r})"
    assert len(set(results)) == len(results)
    assert lomvik.check(tmp_path / "data") == results[2]
    assert results[0] != "viewed" and results[0].to_dict() == {
        "name": str(tmp_path / "data"), "result": "viewed", "data_crc": "59d2"}


def test_wrong_arguments(tmp_path):
    cases = [
        (lambda: lomvik.check(1), TypeError),
        (lambda: lomvik.check(None), TypeError),
        (lambda: lomvik.check(""), ValueError),
        (lambda: lomvik.check("a\0b"), ValueError),
        (lambda: lomvik.crc_of_file(b""), ValueError),
        (lambda: lomvik.stamp(tmp_path / "x", "sideways"), ValueError),
        (lambda: lomvik.stamp(tmp_path / "x", mode=1), TypeError),
        (lambda: lomvik.stamp(tmp_path / "x", "update", True), TypeError),
        (lambda: lomvik.stamp(tmp_path / "x", unknown=True), TypeError),
    ]
    for call, error in cases:
        with pytest.raises(error):
            call()
    assert not (tmp_path / "x.inf").exists()


def test_the_python_lock_is_released_while_a_file_is_read(tmp_path):
    # A FIFO is read until its writer closes it: the writer is this thread, which could not run
    # while the reading thread held the Python lock.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    results = []
    reader = threading.Thread(target=lambda: results.append(lomvik.crc_of_file(fifo)))
    reader.start()
    descriptor = None
    while descriptor is None:
        try:
            descriptor = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as error:
            if error.errno != errno.ENXIO:  # no reader yet
                raise
            threading.Event().wait(0.01)
    os.write(descriptor, b"123456789")
    os.close(descriptor)
    reader.join()
    assert (results[0].outcome, results[0].data_crc) == ("viewed", 0x5B42)


# Ctrl-C during a call that reads: a child process reads without end (a device), checks a file of
# many sparse gigabytes, or waits for a folder run's next result (such a file), and a SIGINT ends
# the call with KeyboardInterrupt. A call that ignored it would run until the child's watchdog ends it.
INTERRUPTED = {
    "crc_of_file": "lomvik.crc_of_file('/dev/zero')",
    "stamp": "lomvik.stamp('/dev/zero', mode='show_data_crc')",
    "check": "lomvik.check(sys.argv[1])",
    "check_tree": "next(iter(lomvik.check_tree(sys.argv[1])))",
}


@pytest.mark.parametrize("call", INTERRUPTED)
def test_ctrl_c_ends_a_long_call(tmp_path, call):
    import signal
    import subprocess
    import sys
    sparse = tmp_path / "sparse"
    with open(sparse, "wb") as file:
        file.truncate(1 << 40)
    (tmp_path / "sparse.inf").write_bytes(b"00000000\n")
    code = ("import faulthandler, sys; import lomvik\n"
            "faulthandler.dump_traceback_later(120, exit=True)\n"
            "print('reading', flush=True)\n"
            f"{INTERRUPTED[call]}\n")
    child = subprocess.Popen([sys.executable, "-c", code, str(sparse)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    assert child.stdout.readline() == b"reading\n"
    threading.Event().wait(0.3)
    child.send_signal(signal.SIGINT)
    _, err = child.communicate(timeout=180)
    assert b"KeyboardInterrupt" in err, err.decode(errors="replace")
