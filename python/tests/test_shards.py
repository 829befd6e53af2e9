"""A check cut into shards (check_tree(shard=...), report=...) and merged (lomvik.merge), as
Lomvik-check --shard, --json and --merge do it."""
import json

import pytest

import lomvik
from test_tree import CHECK_WORDS, make_tree


def names_of(run):
    return [result.name for result in run]


def test_shards_are_lomvik_checks_and_together_the_whole_run(tmp_path, programs, monkeypatch):
    make_tree(tmp_path / "tree")
    monkeypatch.chdir(tmp_path)
    whole = names_of(lomvik.check_tree("tree", unstamped=True))
    union = []
    for index in (1, 2, 3):
        records, summary, status = programs.json_lines(
            "Lomvik-check", "--unstamped", f"--shard={index}/3", "tree", cwd=tmp_path)
        run = lomvik.check_tree("tree", unstamped=True, shard=(index, 3))
        names = names_of(run)
        assert [record["name"] for record in records] == names
        assert run.summary.to_dict() == summary and run.summary.status == status
        union += names
    assert sorted(union) == sorted(whole)


@pytest.mark.parametrize("shard,error", [
    ((0, 3), ValueError), ((4, 3), ValueError), ((1, 0), ValueError), ((-1, 3), ValueError),
    ((1, 2 ** 32), ValueError), ("1/3", TypeError), ((1,), TypeError), ((1, 2, 3), TypeError),
    ((True, 1), TypeError), ((1.0, 3), TypeError), ([1, 3], TypeError),
])
def test_bad_shards_are_refused(tmp_path, shard, error):
    with pytest.raises(error):
        lomvik.check_tree(str(tmp_path), shard=shard)


@pytest.mark.parametrize("run_id,error", [("", ValueError), (7, TypeError), ("a\0b", ValueError)])
def test_bad_run_ids_are_refused(tmp_path, run_id, error):
    with pytest.raises(error):
        lomvik.check_tree(str(tmp_path), run_id=run_id)


def reports_of(folder, count, run_id="night-1"):
    """The reports of a check of "tree" cut into count shards, written into folder."""
    folder.mkdir(exist_ok=True)
    reports = []
    for index in range(1, count + 1):
        report = folder / f"shard{index}.json"
        run = lomvik.check_tree("tree", shard=(index, count), run_id=run_id, report=report)
        for _ in run:
            pass
        reports.append(report)
    return reports


def test_reports_are_what_lomvik_check_prints_and_merge_to_the_whole_run(tmp_path, programs,
                                                                          monkeypatch):
    make_tree(tmp_path / "tree")
    monkeypatch.chdir(tmp_path)
    reports = reports_of(tmp_path, 3)
    for index, report in enumerate(reports, 1):
        printed = programs.run("Lomvik-check", "--json", "--no-progress", f"--shard={index}/3",
                               "--run-id=night-1", "tree", cwd=tmp_path).stdout
        assert report.read_bytes() == printed
    _, whole, status = programs.json_lines("Lomvik-check", "tree", cwd=tmp_path)
    merged = lomvik.merge(reports)
    assert {word: merged.counts[word] for word in CHECK_WORDS} == {
        word: whole[word] for word in CHECK_WORDS}
    assert (merged.files, merged.failed, merged.status, merged.expected, merged.verified,
            merged.complete) == (whole["files"], whole["failed"], status, whole["files"],
                                 whole["files"], True)
    # As Lomvik-check --merge tells it.
    printed = programs.run("Lomvik-check", "--merge", "--json", *map(str, reports))
    assert merged.to_dict() == json.loads(printed.stdout)
    assert printed.returncode == merged.status


def test_a_merge_with_a_shard_lost_or_cut_short_raises(tmp_path, monkeypatch):
    make_tree(tmp_path / "tree")
    monkeypatch.chdir(tmp_path)
    first, second, third = reports_of(tmp_path, 3)
    with pytest.raises(lomvik.MergeError, match="shard 3/3 is missing"):
        lomvik.merge([first, second])
    with pytest.raises(lomvik.MergeError, match="shard 2/3 is given twice"):
        lomvik.merge([first, second, second])
    with pytest.raises(lomvik.MergeError, match="gone.json: cannot read it"):
        lomvik.merge([first, second, tmp_path / "gone.json"])
    # A worker that died: its report holds no summary line.
    cut = tmp_path / "cut.json"
    cut.write_bytes(b"".join(third.read_bytes().splitlines(keepends=True)[:-1]))
    with pytest.raises(lomvik.MergeError, match="cut.json: it has no summary line"):
        lomvik.merge([first, second, cut])
    # A run stopped early writes none either (more files than a run holds ahead of its
    # iteration: closed after the first, it stops).
    many = tmp_path / "many"
    many.mkdir()
    for number in range(3000):
        (many / f"{number:04}").touch()
    stopped = tmp_path / "stopped.json"
    with lomvik.check_tree(many, unstamped=True, report=stopped) as run:
        next(run)
    assert run.summary.stopped and not run.summary.complete
    assert stopped.read_bytes().startswith(b'{"name":')
    with pytest.raises(lomvik.MergeError, match="stopped.json: it has no summary line"):
        lomvik.merge([stopped])
    with pytest.raises(lomvik.MergeError, match="run id is not that of"):
        lomvik.merge([first, second, reports_of(tmp_path / "other", 3, run_id="night-2")[2]])
    with pytest.raises(ValueError):
        lomvik.merge([])


def test_no_shard_found_a_file(tmp_path, monkeypatch):
    (tmp_path / "tree").mkdir()
    monkeypatch.chdir(tmp_path)
    merged = lomvik.merge(reports_of(tmp_path, 2))
    assert (merged.files, merged.status) == (0, 2)
