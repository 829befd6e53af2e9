"""Lomvik, the ZK8/ZK9 crc calculator, for Python.

The tool's CRC-16 (the reflected CRC with polynomial 0xA82B, initial value 0 and no final
exclusive-or, printed as four hex digits with its bytes exchanged: "59d2" for b"abc"):

    crc16(data, value=0)      the CRC of any bytes-like object, as an int
    Crc16()                   the same with the hashlib interface (update, hexdigest, ...)
    crc_of_file(path)         the CRC of a file, as Lomvik -v shows it

One data file, as the programs do it (its inf file is the data file's name with ".inf"):

    stamp(path, mode="update", force=False, dry_run=False)    Lomvik, Lomvik-stamp
    check(path)                                               Lomvik-check

Whole folders, as Lomvik-check and Lomvik-stamp do them, one Result per file as the programs
print their lines, and a Summary at the end:

    check_tree(paths, ...)
    stamp_tree(paths, ...)

A check spread over workers or machines: check_tree(paths, shard=(i, n), run_id=..., report=FILE)
in each (i counted from 1), then merge(reports) for the Summary of the whole run, which raises
MergeError when a report is missing, cut short or of another run, or a shard is missing.

Paths are str, bytes or os.PathLike; names that are not UTF-8 come back byte for byte (as str
with surrogateescape, or as bytes when the paths were bytes). What goes wrong with a file is a
Result (its outcome, reason, problem and error), never an exception; wrong arguments raise
TypeError or ValueError. The Python lock is released while files are read and while buffers of
8 KiB or more are checksummed.

kernel names the CRC kernel this process uses ("avx512", "avx2", "pclmul", "pmull" or
"portable"): a machine without a carry-less multiply, or a build without its kernels, says
"portable" here rather than running slowly unseen.
"""

import json as _json
import os as _os
import time as _time

try:
    from . import _lomvik
except ImportError as error:
    if "liblomvik" not in str(error):
        raise
    # What is missing and how to get it, rather than the loader's words.
    raise ImportError(
        f"lomvik needs the C library liblomvik.so.1, which was not found ({error}): install "
        "the liblomvik1 package (apt install ./liblomvik1_*.deb), or name the folder of a "
        "built liblomvik.so.1 in LD_LIBRARY_PATH") from None
from ._lomvik import (
    Crc16,
    Result,
    Summary,
    TreeRun,
    check,
    crc16,
    crc_of_file,
    kernel,
    library_version,
)

# The version of the C library the module runs over, which is the project's (the .debs pin the
# two together; pip builds the module against the library installed).
__version__ = library_version

__all__ = [
    "Crc16",
    "Result",
    "Summary",
    "TreeRun",
    "check",
    "check_tree",
    "crc16",
    "crc_of_file",
    "kernel",
    "library_version",
    "merge",
    "MergeError",
    "stamp",
    "stamp_tree",
]

# The modes of a folder stamp (Lomvik-stamp, -n, -i), of those stamp() takes.
_TREE_MODES = ("update", "create", "reseal")

# The outcomes each program's JSON summary counts, in its order.
_SUMMARY_OUTCOMES = {
    "check": ("ok", "seal_mismatch", "damaged", "stale", "malformed", "unstamped", "orphan",
              "unreadable"),
    "stamp": ("created", "updated", "unchanged", "resealed", "seal_mismatch", "damaged",
              "malformed", "unstamped", "orphan", "unreadable", "unwritable", "removed"),
}


def _summary_to_dict(self):
    """The summary as the JSON object of the summary line the program's --json prints for the run
    (Lomvik-check's, Lomvik-stamp's, or Lomvik-check --merge's): json.dumps() gives the line."""
    facts = dict(self._facts)
    job = facts.pop("job")
    made = {"summary": True, "files": self.files}
    made.update((word, self.counts.get(word, 0)) for word in _SUMMARY_OUTCOMES[job])
    made["failed"] = self.failed
    if job == "stamp":
        made["durable"] = self.durable
        if facts.pop("dry_run"):
            made["dry_run"] = True
    made["status"] = self.status
    if job == "check":
        merged = facts.pop("merged", None)
        made.update(program="Lomvik-check", version=library_version, **facts)
        oldest = self.oldest_verified
        made.update(expected=self.expected, verified=self.verified, complete=self.complete,
                    interrupted=False, remaining=self.remaining,
                    oldest_verified=None if oldest is None
                    else _time.strftime("%Y-%m-%dT%H:%M:%SZ", _time.gmtime(oldest)))
        if merged is not None:
            made["merged"] = merged
    return made


Summary.to_dict = _summary_to_dict


def _check_facts(paths, run_id, shard, limits=(0, 0)):
    """What a check's JSON summary says of the run itself, beyond its counts."""
    max_bytes, max_duration = limits
    return {"job": "check", "paths": [_os.fsdecode(path) for path in paths], "run_id": run_id,
            "shard": {"index": shard[0], "count": shard[1]} if shard[1] else None,
            "limits": {"max_bytes": max_bytes or None, "max_duration": max_duration or None}
            if max_bytes or max_duration else None}


def _paths(paths, what):
    """The PATHs as bytes, and whether they were given as bytes."""
    if isinstance(paths, (str, bytes, _os.PathLike)):
        paths = [paths]
    try:
        given = [_os.fspath(path) for path in paths]
    except TypeError:
        raise TypeError(f"{what} must be str, bytes or os.PathLike, or an iterable of them") from None
    kinds = {type(path) is bytes for path in given}
    if len(kinds) > 1:
        raise TypeError(f"{what} cannot mix str and bytes")
    as_bytes = kinds == {True}
    encoded = [_os.fsencode(path) for path in given]
    for path in encoded:
        if not path:
            raise ValueError(f"an empty {what[:-1]} names no file")
        if b"\0" in path:
            raise ValueError("embedded null byte")
    return encoded, as_bytes


def _jobs(jobs):
    if jobs is None:
        return 0
    if not isinstance(jobs, int) or isinstance(jobs, bool):
        raise TypeError("jobs must be an int or None")
    if not 1 <= jobs <= _lomvik._MOST_WORKERS:
        raise ValueError(f"jobs must be from 1 to {_lomvik._MOST_WORKERS}")
    return jobs


def _limit(value, what):
    if value is None:
        return 0
    if not isinstance(value, int) or isinstance(value, bool):
        raise TypeError(f"{what} must be an int or None")
    if value <= 0:
        raise ValueError(f"{what} must be above 0")
    return value


class MergeError(Exception):
    """The reports given to merge() cannot be merged; the message names the report and why."""


def _shard(shard):
    """The shard as (index, count), counted from 1; (0, 0) for none."""
    if shard is None:
        return 0, 0
    if (not isinstance(shard, tuple) or len(shard) != 2
            or not all(isinstance(part, int) and not isinstance(part, bool) for part in shard)):
        raise TypeError("shard must be a tuple (i, n) of ints, or None")
    index, count = shard
    if not 1 <= index <= count <= 0xFFFFFFFF:
        raise ValueError(f"shard must be (i, n) with 1 <= i <= n (counted from 1), not {shard!r}")
    return index, count


def _one_string(value, what):
    """An optional str, bytes or os.PathLike as a list of none or one bytes."""
    if value is None:
        return []
    encoded, _ = _paths(value, what)
    if len(encoded) != 1:
        raise TypeError(f"{what[:-1]} must be one str, bytes or os.PathLike")
    return encoded


def stamp(path, mode="update", *, force=False, dry_run=False):
    given = path
    if isinstance(mode, str) and mode in _TREE_MODES:
        # As Lomvik-stamp does: a named inf file stands for its data file, and one without its
        # data file is an orphan, reported and left as it is.
        path = _os.fspath(path)
        name = _os.path.basename(path)
        suffix = ".inf" if isinstance(name, str) else b".inf"
        if isinstance(name, (str, bytes)) and len(name) > len(suffix) and name.endswith(suffix):
            if _exists(path[:-len(suffix)]):
                path = path[:-len(suffix)]
            elif _exists(path) and not _os.path.isdir(path):  # a folder is no inf file
                with stamp_tree(path, mode, force=force, dry_run=dry_run) as run:
                    return next(iter(run))
        else:
            path = given
    return _lomvik.stamp(path, mode, force=force, dry_run=dry_run)


stamp.__doc__ = _lomvik.stamp.__doc__


def _exists(path):
    try:
        _os.stat(path)
    except (OSError, ValueError):
        return False
    return True


def check_tree(paths, *, unstamped=False, ignore_missing=False, exclude=(), jobs=None,
               shard=None, run_id=None, report=None, state=None, max_bytes=None, max_duration=None,
               forget_missing=False, count_ahead=False):
    """Checks PATHs as Lomvik-check does, yielding a Result per file as the program prints it.

    paths is one path or an iterable of them (str, bytes or os.PathLike): a folder is searched
    with its subfolders, each data file with an inf file checked and each inf file without its
    data file reported (outcome "orphan"); a data file is checked; an inf file stands for its
    data file. Each data file is checked once, however it is named.

    unstamped: also report each file of a folder without an inf file (--unstamped).
    ignore_missing: skip an inf file without its data file (--ignore-missing).
    exclude: shell patterns of files and folders to leave out (--exclude): a name, or a path
    below the PATH when the pattern holds a "/".
    jobs: the most files read at once (--jobs); None for the program's choice.
    shard: (i, n), counted from 1: only the files of shard i of n (--shard I/N), a file's shard
    being the FNV-1a 64 hash of its path below the PATH modulo n, plus 1. A shard that holds no
    file has status 0.
    run_id: the run's id (--run-id), which its report names.
    report: a file that the run writes its report into, as Lomvik-check --json prints it, for
    merge(); a run that does not end leaves it without its summary line, which merge refuses.
    state: a state file that remembers what was verified (--state), made when missing; one that
    cannot be used raises, when the iteration ends, RuntimeError (not a Lomvik state, damaged, in
    use, another user's link) or OSError (it cannot be opened or written).
    max_bytes, max_duration: with a state, the most bytes the run reads (--max-bytes) and the
    seconds after which it begins no read (--max-duration); None for no limit. forget_missing:
    forget the files the state remembers under the paths that are gone (--forget-missing); else
    each is reported unreadable by every run.
    count_ahead: the search counts the files ahead of the work, on a thread of its own (as the
    programs' status line does, at the cost of a look at each file's size), so that the run's
    total is known early.

    Returns a TreeRun: iterate it for the results (the run begins with the iteration, on a
    thread of its own); its total is the number of results, once known, and its summary then
    tells what the run did, as the JSON summary does.
    """
    encoded, as_bytes = _paths(paths, "paths")
    patterns, _ = _paths(exclude, "patterns") if exclude else ([], False)
    index, count = _shard(shard)
    if run_id is not None and not isinstance(run_id, str):
        raise TypeError("run_id must be a str or None")
    if run_id == "":
        raise ValueError("run_id must not be empty")
    ids = [run_id.encode("utf-8", "surrogateescape")] if run_id is not None else []
    if b"\0" in b"".join(ids):
        raise ValueError("embedded null byte")
    limits = (_limit(max_bytes, "max_bytes"), _limit(max_duration, "max_duration"))
    if state is None:
        if any(limits) or forget_missing:
            raise ValueError("max_bytes, max_duration and forget_missing need a state")
        state_name = None
    else:
        state_name = _os.fsencode(state)
        if not state_name or b"\0" in state_name:
            raise ValueError("state must name a file")
    run = _lomvik._tree(False, encoded, patterns, as_bytes, "update", False, False,
                        bool(unstamped), bool(ignore_missing), _jobs(jobs), index, count, ids,
                        _one_string(report, "reports"), state_name, *limits,
                        bool(forget_missing))
    run._facts = _check_facts(encoded, run_id, (index, count), limits)
    run._count_ahead = bool(count_ahead)
    return run


def merge(reports):
    """Merges the reports of the shards (or limited runs) of one check, as Lomvik-check --merge.

    reports: the report files (str, bytes or os.PathLike) that check_tree(report=...) or
    Lomvik-check --json wrote. Returns the Summary of the whole run (its status the one the whole
    run would have had: 2 when no shard found a file). Raises MergeError, naming the report, when
    one is missing, cut short (its run did not end), interrupted, not Lomvik-check's, of other
    PATHs or another run id, or a shard is missing, given twice or of another count.
    """
    encoded, _ = _paths(reports, "reports")
    if not encoded:
        raise ValueError("no report given")
    merged = _lomvik._merge(encoded)
    if not isinstance(merged, Summary):  # (None, why)
        raise MergeError(merged[1])
    return Summary(tuple(merged), {"_facts": _merged_facts(encoded)})


def _merged_facts(reports):
    """What Lomvik-check --merge's JSON summary says of the run, from the summary lines of the
    reports (which the merge has read and found sound)."""
    lines = []
    for report in reports:
        with open(report, "rb") as file:
            lines.append(_json.loads(file.read().rstrip(b"\n").rsplit(b"\n", 1)[-1]))
    first = lines[0]
    limits = first.get("limits")
    return {"job": "check", "paths": first["paths"], "run_id": first["run_id"], "shard": None,
            "limits": limits if all(line.get("limits") == limits for line in lines) else None,
            "merged": {"reports": len(reports),
                       "shards": first["shard"]["count"] if first.get("shard") else 1}}


def stamp_tree(paths, mode="update", *, force=False, dry_run=False, ignore_missing=False,
               exclude=(), jobs=None, count_ahead=False):
    """Stamps PATHs as Lomvik-stamp does, yielding a Result per file as the program prints it.

    mode: "update" (make missing inf files, update those whose data files were modified after
    them), "create" (a new inf file for every data file, -n) or "reseal" (only wrong seals, -i).
    force writes over damaged, wrongly sealed or malformed inf files (--force); dry_run writes
    nothing and tells what would be done (--dry-run). The other arguments are check_tree's.

    Returns a TreeRun: iterate it for the results; its summary then tells what the run did,
    durable included (what was written was forced to the disk).
    """
    if not isinstance(mode, str):
        raise TypeError("mode must be a str")
    if mode not in _TREE_MODES:
        raise ValueError(f"unknown mode {mode!r}: 'update', 'create' or 'reseal'")
    encoded, as_bytes = _paths(paths, "paths")
    patterns, _ = _paths(exclude, "patterns") if exclude else ([], False)
    run = _lomvik._tree(True, encoded, patterns, as_bytes, mode, bool(force), bool(dry_run),
                        False, bool(ignore_missing), _jobs(jobs), 0, 0, [], [], None, 0, 0, False)
    run._facts = {"job": "stamp", "dry_run": bool(dry_run)}
    run._count_ahead = bool(count_ahead)
    return run
