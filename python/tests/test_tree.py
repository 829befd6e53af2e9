"""Folder runs: check_tree and stamp_tree against the folder programs' --json lines and files."""
import faulthandler
import os
import shutil
import subprocess
import sys
import threading

import pytest

import lomvik
from conftest import DATA_TIME, INF_TIME, LATER_TIME, read, write
from test_files import sealed

CHECK_WORDS = ["ok", "seal_mismatch", "damaged", "stale", "malformed", "unstamped", "orphan",
               "unreadable"]
STAMP_WORDS = ["created", "updated", "unchanged", "resealed", "seal_mismatch", "damaged",
               "malformed", "unstamped", "orphan", "unreadable", "unwritable", "removed"]


def make_tree(top):
    """A tree with a file of each kind the programs report, a name that is not UTF-8 among them."""
    top = os.fsencode(str(top))
    files = {
        b"ok.bin": (b"abc", sealed(b"59d2\n"), DATA_TIME),
        b"sub/ok.bin": (b"", sealed(b"0000 tail\n"), DATA_TIME),
        b"sub/deeper/stale.bin": (b"abd", sealed(b"59d2\n"), LATER_TIME),
        b"damaged.bin": (b"abd", sealed(b"59d2\n"), DATA_TIME),
        b"seal.bin": (b"abc", b"0000" + b"59d2\n", DATA_TIME),
        b"malformed.bin": (b"abc", b"59d", DATA_TIME),
        b"caf\xe9 \xff.bin": (b"123456789", None, DATA_TIME),
        b"skip/me.bin": (b"x", None, DATA_TIME),
        b"orphan.bin.inf": (sealed(b"0000\n"), None, INF_TIME),
    }
    for name, (data, inf, when) in files.items():
        path = os.path.join(top, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        write(path, data, when)
        if inf is not None:
            write(path + b".inf", inf, INF_TIME)


def inf_files(top):
    found = {}
    for folder, _, names in os.walk(os.fsencode(str(top))):
        for name in names:
            if name.endswith(b".inf"):
                path = os.path.join(folder, name)
                found[os.path.relpath(path, os.fsencode(str(top)))] = read(path)
    return found


def compare(run, records, summary, words):
    assert [result.to_dict() for result in run] == records
    ours = run.summary
    assert ours.to_dict() == summary
    assert (ours.files, ours.failed, ours.status, ours.stopped) == (
        summary["files"], summary["failed"], summary["status"], False)
    assert {word: ours.counts[word] for word in words} == {word: summary[word] for word in words}
    if "durable" in summary:
        assert ours.durable == summary["durable"]


@pytest.mark.parametrize("arguments,options", [
    ([], {}),
    (["--unstamped"], {"unstamped": True}),
    (["--ignore-missing", "--exclude=skip", "--exclude=sub/deeper/*.bin"],
     {"ignore_missing": True, "exclude": ["skip", "sub/deeper/*.bin"]}),
    (["-j", "1"], {"jobs": 1}),
])
def test_check_tree_as_lomvik_check(tmp_path, programs, monkeypatch, arguments, options):
    make_tree(tmp_path / "tree")
    monkeypatch.chdir(tmp_path)
    records, summary, _ = programs.json_lines("Lomvik-check", *arguments, "tree", "tree/ok.bin",
                                              cwd=tmp_path)
    compare(lomvik.check_tree(["tree", "tree/ok.bin"], **options), records, summary, CHECK_WORDS)
    # bytes in, bytes out: the names as the file system has them.
    names = [result.name for result in lomvik.check_tree([b"tree"], **options)]
    assert all(isinstance(name, bytes) for name in names)
    assert (b"tree/caf\xe9 \xff.bin" in names) == ("unstamped" in options)


@pytest.mark.parametrize("arguments,options", [
    ([], {}),
    (["--dry-run"], {"dry_run": True}),
    (["-n"], {"mode": "create"}),
    (["-i", "--force"], {"mode": "reseal", "force": True}),
    (["--force", "--exclude=skip"], {"force": True, "exclude": "skip"}),
])
def test_stamp_tree_as_lomvik_stamp(tmp_path, programs, monkeypatch, arguments, options):
    make_tree(tmp_path / "theirs" / "tree")
    make_tree(tmp_path / "ours" / "tree")
    records, summary, _ = programs.json_lines("Lomvik-stamp", *arguments, "tree",
                                              cwd=tmp_path / "theirs")
    monkeypatch.chdir(tmp_path / "ours")
    compare(lomvik.stamp_tree("tree", **options), records, summary, STAMP_WORDS)
    assert inf_files(tmp_path / "ours") == inf_files(tmp_path / "theirs")


def test_a_run_stopped_early_and_one_never_begun(tmp_path, monkeypatch):
    # More files than a run holds ahead of its iteration: closed after the first, it stops.
    many = tmp_path / "many"
    many.mkdir()
    for number in range(3000):
        (many / f"{number:04}").touch()
    with lomvik.check_tree(many, unstamped=True) as run:
        first = next(run)
    assert first.name == str(many / "0000") and first.outcome == "unstamped"
    assert run.summary.stopped and 1 <= run.summary.files < 3000
    with pytest.raises(StopIteration):
        next(run)
    # A stamp left with break: the files being written then are finished, and counted.
    with lomvik.stamp_tree(many) as run:
        for _ in run:
            break
    written = len(list(many.glob("*.inf")))
    assert run.summary.stopped and run.summary.durable
    assert run.summary.files == run.summary.counts["created"] == written
    make_tree(tmp_path / "tree")
    monkeypatch.chdir(tmp_path)
    made = inf_files(tmp_path)
    # Closed before its first result: nothing done at all, every inf file as it was made.
    never = lomvik.stamp_tree("tree", "create")
    never.close()
    assert never.summary is None and list(never) == []
    assert inf_files(tmp_path) == made
    # The summary is None until the run is over, and reading it takes no result away.
    run = lomvik.check_tree("tree")
    assert run.summary is None
    first = next(run)
    assert run.summary is None
    rest = list(run)
    assert 1 + len(rest) == 7 and first.name not in [r.name for r in rest]
    assert run.summary.files == 7 and run.summary.status == 2
    shutil.rmtree(tmp_path / "tree")
    missing = lomvik.check_tree(["tree"])
    results = list(missing)
    assert [(r.outcome, r.subject) for r in results] == [("unreadable", "data")]
    assert missing.summary.status == 2


# A run that threads share, in a child process: one that hangs dumps its threads' stacks and fails
# after WATCHDOG_SECONDS (the run takes a fraction of a second, a few on a loaded machine) instead
# of stopping the suite.
WATCHDOG_SECONDS = 120
SHARED_FILES = 3000  # more than a run holds ahead of its iteration


def iterate_from_two_threads(run):
    """The names two threads take from run as they come, all of them: (names, all seen)."""
    seen = [[], []]

    def iterate(names):
        names.extend(result.name for result in run)

    threads = [threading.Thread(target=iterate, args=(names,)) for names in seen]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return seen[0] + seen[1], True


def close_while_another_iterates(run):
    """The names a thread takes from run until this one closes it, half way; the results the run
    held ahead of the iteration then are dropped unseen."""
    names = []
    half_way = threading.Event()

    def iterate():
        for result in run:
            names.append(result.name)
            if len(names) == SHARED_FILES // 2:
                half_way.set()

    # A thread keeps the Python lock until it waits: this one has it back once the iterating
    # thread waits for the run's next result, and holds it, busy as a thread at other work, while
    # that result comes, so that it closes the run while the iterating thread has a result to take
    # and waits for the Python lock.
    sys.setswitchinterval(10)
    thread = threading.Thread(target=iterate)
    thread.start()
    half_way.wait()
    for _ in range(2_000_000):
        pass
    run.close()
    thread.join()
    return names, False


SHARINGS = {sharing.__name__: sharing
            for sharing in [iterate_from_two_threads, close_while_another_iterates]}


def share_a_run(sharing, folder):
    """The child's part: share a check of folder's SHARED_FILES files as sharing says."""
    faulthandler.dump_traceback_later(WATCHDOG_SECONDS, exit=True)
    run = lomvik.check_tree(folder, unstamped=True)
    names, all_seen = SHARINGS[sharing](run)
    expected = [os.path.join(folder, f"{number:04}") for number in range(SHARED_FILES)]
    assert len(set(names)) == len(names), "a result was seen twice"
    summary = run.summary
    if all_seen:
        assert sorted(names) == expected and summary.files == SHARED_FILES
        assert not summary.stopped
    else:
        assert names == expected[:len(names)] and len(names) <= summary.files
        assert summary.stopped or summary.files == SHARED_FILES


@pytest.mark.parametrize("sharing", SHARINGS)
def test_a_run_shared_by_threads(tmp_path, sharing):
    many = tmp_path / "many"
    many.mkdir()
    for number in range(SHARED_FILES):
        (many / f"{number:04}").touch()
    tests = os.path.dirname(os.path.abspath(__file__))
    code = (f"import sys; sys.path.insert(0, {tests!r}); import test_tree; "
            f"test_tree.share_a_run({sharing!r}, {str(many)!r})")
    try:
        done = subprocess.run([sys.executable, "-c", code], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=WATCHDOG_SECONDS + 60)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{sharing}: the child did not end, nor did its watchdog end it")
    assert done.returncode == 0, done.stderr.decode(errors="replace")


def test_a_run_inherited_by_a_forked_child(tmp_path):
    # The child of a fork made while a run goes on: the inherited run fails at once, and the
    # child's own runs work.
    many = tmp_path / "many"
    many.mkdir()
    for number in range(SHARED_FILES):
        (many / f"{number:04}").touch()
    run = lomvik.check_tree(many, unstamped=True)
    next(run)
    child = os.fork()
    if child == 0:
        faulthandler.dump_traceback_later(WATCHDOG_SECONDS, exit=True)
        status = 3
        try:
            try:
                next(run)
                status = 4
            except RuntimeError as error:
                if "another process" in str(error):
                    status = 5
            if status == 5:
                try:
                    run.summary
                    status = 6
                except RuntimeError:
                    pass
                run.close()
                del run
                own = lomvik.check_tree(many, unstamped=True)
                if len(list(own)) == SHARED_FILES and own.summary.files == SHARED_FILES:
                    status = 0
        finally:
            os._exit(status)
    _, status = os.waitpid(child, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    # The parent's run goes on.
    assert len(list(run)) == SHARED_FILES - 1 and run.summary.files == SHARED_FILES
    # A run over before the fork is the child's to read.
    child = os.fork()
    if child == 0:
        os._exit(0 if run.summary.files == SHARED_FILES and list(run) == [] else 7)
    _, status = os.waitpid(child, 0)
    assert os.waitstatus_to_exitcode(status) == 0


def test_tree_wrong_arguments(tmp_path):
    cases = [
        (lambda: lomvik.check_tree(1), TypeError),
        (lambda: lomvik.check_tree(["a", b"b"]), TypeError),
        (lambda: lomvik.check_tree([""]), ValueError),
        (lambda: lomvik.check_tree(["a"], jobs=0), ValueError),
        (lambda: lomvik.check_tree(["a"], jobs="2"), TypeError),
        (lambda: lomvik.check_tree(["a"], exclude=[""]), ValueError),
        (lambda: lomvik.check_tree(["a"], force=True), TypeError),
        (lambda: lomvik.stamp_tree(["a"], "show_seal"), ValueError),
        (lambda: lomvik.stamp_tree(["a"], unstamped=True), TypeError),
        (lambda: lomvik.check_tree(["a"], max_bytes=1), ValueError),  # no state
        (lambda: lomvik.check_tree(["a"], max_duration=60), ValueError),
        (lambda: lomvik.check_tree(["a"], forget_missing=True), ValueError),
        (lambda: lomvik.check_tree(["a"], state="s", max_bytes=0), ValueError),
        (lambda: lomvik.check_tree(["a"], state="s", max_bytes=-5), ValueError),
        (lambda: lomvik.check_tree(["a"], state="s", max_duration="15m"), TypeError),
        (lambda: lomvik.check_tree(["a"], state="s", max_bytes=True), TypeError),
        (lambda: lomvik.check_tree(["a"], state=""), ValueError),
        (lambda: lomvik.stamp_tree(["a"], state="s"), TypeError),
    ]
    for call, error in cases:
        with pytest.raises(error):
            call()


@pytest.mark.skipif(sys.platform == "win32", reason="a state needs SQLite")
def test_check_tree_with_a_state_and_limits(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    os.mkdir("tree")
    for name in ("a.bin", "b.bin"):
        with open(os.path.join("tree", name), "wb") as data:
            data.write(name.encode() * 100000)
    stamp = lomvik.stamp_tree("tree")
    list(stamp)
    assert stamp.summary.status == 0
    # Two blocks of 256 KiB a run: the first file, then the second, then a new cycle.
    for left, name in ((1, "tree/a.bin"), (0, "tree/b.bin"), (1, "tree/a.bin")):
        run = lomvik.check_tree("tree", state="state.db", max_bytes=300000, jobs=1)
        assert [result.name for result in run] == [name]
        summary = run.summary
        assert (summary.verified, summary.remaining, summary.limit_reached,
                summary.status) == (1, left, left != 0, 0)
        assert summary.oldest_verified > 0
    # A file gone is reported by every run until it is forgotten.
    os.remove("tree/b.bin")
    for forget, gone in ((False, 1), (False, 1), (True, 0), (False, 0)):
        run = lomvik.check_tree("tree", state="state.db", forget_missing=forget)
        names = [result.name for result in run]
        assert names.count(os.path.abspath("tree/b.bin")) == gone, names
    whole = lomvik.check_tree("tree")
    list(whole)
    assert (whole.summary.remaining, whole.summary.oldest_verified) == (None, None)
    with open("other", "wb") as other:
        other.write(b"not a state")
    refused = lomvik.check_tree("tree", state="other")
    with pytest.raises(RuntimeError, match="not a Lomvik state file"):
        list(refused)
    assert read("other") == b"not a state"


@pytest.mark.parametrize("count_ahead", [False, True])
def test_the_total_is_none_until_the_search_has_counted_the_results(tmp_path, monkeypatch,
                                                                    count_ahead):
    make_tree(tmp_path / "tree")
    (tmp_path / "tree" / "many").mkdir()
    for index in range(600):  # more than the work holds queued
        write(tmp_path / "tree" / "many" / f"{index}.bin", b"x")
    monkeypatch.chdir(tmp_path)
    runs = [lambda: lomvik.check_tree("tree", unstamped=True, count_ahead=count_ahead),
            lambda: lomvik.check_tree(["tree", "tree/ok.bin.inf"], shard=(2, 3),
                                      count_ahead=count_ahead),
            lambda: lomvik.stamp_tree("tree", dry_run=True, count_ahead=count_ahead)]
    for make in runs:
        run = make()
        assert run.total is None
        results = list(run)
        assert run.total == len(results) == run.summary.files
    never = lomvik.check_tree("tree", count_ahead=count_ahead)
    never.close()
    assert never.total is None
