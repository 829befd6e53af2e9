#!/usr/bin/env python3
"""Black-box tests of --junit: the report the folder programs write for CI servers.

    junit_test.py PATH_TO_LOMVIK PATH_TO_LOMVIK_CHECK PATH_TO_LOMVIK_STAMP

Each report is read by Debian's python3-junitparser, as a CI server would read it, and by the
strict XML parser of the standard library. Without junitparser the test is skipped (status 77),
except under CI (CI=true), which installs it.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

try:
    import junitparser
except ImportError:
    if os.environ.get("CI") == "true":
        raise
    print("SKIP: junit: needs python3-junitparser, which is missing")
    sys.exit(77)

LOMVIK, CHECK, STAMP = (os.path.abspath(path) for path in sys.argv[1:4])
del sys.argv[1:4]


def run(program, *arguments, **options):
    """Runs program in the current folder: (status, standard output, standard error)."""
    done = subprocess.run([program, *arguments], capture_output=True, **options)
    return done.returncode, done.stdout, done.stderr


def stamp(name):
    status, _, _ = run(LOMVIK, "-n", name)
    assert status == 0, f"Lomvik -n {name}"


def write(name, content):
    with open(name, "wb") as file:
        file.write(content)


def age(name, seconds):
    then = time.time() - seconds
    os.utime(name, (then, then))


class Report:
    """A report as junitparser reads it: its one suite, its cases, and what each holds."""

    def __init__(self, path):
        with open(path, "rb") as file:
            self.raw = file.read()
        ElementTree.fromstring(self.raw)  # well formed XML 1.0, or an exception
        xml = junitparser.JUnitXml.fromfile(path)
        suites = list(xml)
        assert len(suites) == 1, f"{len(suites)} suites"
        self.totals = xml
        self.suite = suites[0]
        self.cases = list(self.suite)

    def failing(self):
        """{name: (element, type, message, text)} of every case that failed."""
        found = {}
        for case in self.cases:
            for result in case.result:
                found[case.name] = (result._tag, result.type, result.message, result.text)
        return found

    def passing(self):
        return [case for case in self.cases if case.is_passed]


class JunitTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.old_folder = os.getcwd()
        os.chdir(self.folder.name)

    def tearDown(self):
        os.chdir(self.old_folder)
        self.folder.cleanup()

    def report(self, path="report.xml"):
        return Report(path)

    def assert_agrees(self, report, status):
        """The totals count the cases, and the report fails exactly when the status is not 0."""
        failures = sum(1 for case in report.cases for r in case.result if r._tag == "failure")
        errors = sum(1 for case in report.cases for r in case.result if r._tag == "error")
        for element in (report.suite, report.totals):
            self.assertEqual(
                (element.tests, element.failures, element.errors),
                (len(report.cases), failures, errors),
            )
        self.assertEqual(failures + errors > 0, status != 0)
        self.assertEqual(len(report.passing()), 1)
        self.assertRegex(report.suite._elem.get("time"), r"^[0-9]+\.[0-9]{3}$")
        self.assertRegex(
            report.suite._elem.get("timestamp"), r"^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}$"
        )

    def test_a_tree_with_every_kind_of_failure(self):
        os.mkdir("tree")
        os.chdir("tree")
        for name in ("good", "stale", "damaged", "seal", "malformed", "fifo"):
            write(f"{name}.bin", name.encode())
            stamp(f"{name}.bin")
        write("stale.bin", b"changed")
        age("stale.bin.inf", 3600)
        write("damaged.bin", b"DAMAGED")
        age("damaged.bin", 86400 * 365)
        with open("seal.bin.inf", "ab") as inf:
            inf.write(b"edited")
        write("malformed.bin.inf", b"XYZ")
        os.remove("fifo.bin.inf")
        os.mkfifo("fifo.bin.inf")
        write("gone.bin.inf", b"x")
        write("notes.txt", b"n")
        os.chdir("..")
        status, out, _ = run(CHECK, "--unstamped", "--junit", "report.xml", "tree")
        self.assertEqual(status, 2)
        report = self.report()
        self.assert_agrees(report, status)
        expected = {
            "tree/stale.bin": ("failure", "stale"),
            "tree/damaged.bin": ("failure", "damaged"),
            "tree/seal.bin": ("failure", "seal_mismatch"),
            "tree/malformed.bin": ("failure", "malformed"),
            "tree/fifo.bin": ("error", "unreadable"),
            "tree/gone.bin.inf": ("error", "orphan"),
            "tree/notes.txt": ("error", "unstamped"),
        }
        failing = report.failing()
        self.assertEqual({name: kind[:2] for name, kind in failing.items()}, expected)
        # The message is the reason of the text line, the text the line itself.
        for line in out.decode().splitlines():
            name, _, words = line.partition(": ")
            if name in failing:
                self.assertEqual("FAILED " + failing[name][2], words)
                self.assertEqual(failing[name][3], line)
        self.assertEqual(report.passing()[0].name, "1 file passed")

    def test_hostile_names_are_escaped_as_the_text_lines_escape_them(self):
        os.mkdir(b"names")
        hostile = [
            b"ctl\x01\x1b[31m",
            b"tab\tnew\nline",
            b"bad\xff\xfe",
            b"surrogate\xed\xa0\x80",
            b"c1\xc2\x85",
            b"]]>",
            b"&<>\"'",
            b"&amp;",
            b"back\\slash",
            "caf\u00e9 \u2028".encode(),
        ]
        for name in hostile:
            write(b"names/" + name, b"x")
        status, out, _ = run(CHECK, "--unstamped", "--junit", "report.xml", "names")
        self.assertEqual(status, 2)
        report = self.report()
        self.assert_agrees(report, status)
        # Each name of a text line (which escapes it) is a case's name, and no other.
        names = {line.rsplit(": FAILED ", 1)[0] for line in out.decode().split("\n")[:-1]}
        self.assertEqual(len(names), len(hostile))
        self.assertEqual(set(report.failing()), names)
        # Nothing XML 1.0 cannot hold is in it, not even as a character reference.
        self.assertNotRegex(report.raw, rb"[\x00-\x08\x0b\x0c\x0e-\x1f]|&#")

    def test_a_name_xml_cannot_hold_though_a_text_line_can(self):
        # U+FFFE is UTF-8, which a text line shows as it is, but no character of XML 1.0.
        os.mkdir("names")
        write("names/non\ufffechar".encode(), b"x")
        status, _, _ = run(CHECK, "--unstamped", "--junit", "report.xml", "names")
        self.assertEqual(status, 2)
        self.assertEqual(list(self.report().failing()), ["names/non\\xef\\xbf\\xbechar"])

    def test_the_report_fails_exactly_when_the_status_is_not_0(self):
        os.mkdir("rel")
        write("rel/image.bin", b"abc")
        stamp("rel/image.bin")
        os.mkdir("empty")
        write("list", b"rel\0\0")
        # (arguments, status, the run's own failing case: its type, or None)
        cases = [
            (["rel"], 0, None),
            (["-q", "rel"], 0, None),
            (["-s", "--json", "rel"], 0, None),
            (["empty"], 2, "nothing_found"),
            (["rel", "--no-such-option"], 2, "usage"),
            (["--no-such-option", "--junit", "report.xml", "rel"], 2, "usage"),
            (["--jobs", "0", "rel"], 2, "usage"),
            (["--files0-from", "list"], 2, "usage"),
            (["--exclude-from", "missing", "rel"], 2, "cannot_begin"),
            (["--shard", "1/1", "empty"], 0, None),
            (["--merge", "report.json"], 2, "usage"),
        ]
        for arguments, status, problem in cases:
            with self.subTest(arguments=arguments):
                if os.path.exists("report.xml"):
                    os.remove("report.xml")
                if "--junit" not in arguments:
                    arguments = ["--junit", "report.xml", *arguments]
                got, _, _ = run(CHECK, *arguments)
                self.assertEqual(got, status)
                report = self.report()
                self.assert_agrees(report, got)
                failing = report.failing()
                if problem is None:
                    self.assertEqual(failing, {})
                else:
                    self.assertEqual(failing["Lomvik-check"][:2], ("error", problem))

    def test_lomvik_stamp_reports_the_same_way(self):
        os.mkdir("out")
        write("out/new.bin", b"new")
        write("out/old.bin", b"old")
        stamp("out/old.bin")
        status, _, _ = run(STAMP, "--junit", "report.xml", "out")
        self.assertEqual(status, 0)
        report = self.report()
        self.assert_agrees(report, status)
        passed = report.passing()[0]
        self.assertEqual(passed.name, "2 files passed")
        self.assertEqual(passed.system_out, "1 created, 1 unchanged")
        write("out/old.bin", b"OLD")
        age("out/old.bin", 86400 * 365)
        status, _, _ = run(STAMP, "--junit", "report.xml", "out")
        self.assertEqual(status, 1)
        report = self.report()
        self.assert_agrees(report, status)
        self.assertEqual(report.failing()["out/old.bin"][:2], ("failure", "damaged"))
        self.assertEqual(report.suite.name, "Lomvik-stamp")

    def test_past_the_most_cases_failures_are_counted_by_their_word(self):
        os.mkdir("many")
        most = 10_000
        for number in range(most + 5):
            write(f"many/{number:05}", b"")
        write("many/x.inf", b"")
        status, _, _ = run(CHECK, "-s", "--unstamped", "--junit", "report.xml", "many")
        self.assertEqual(status, 2)
        report = self.report()
        self.assert_agrees(report, status)
        failing = report.failing()
        self.assertEqual(len(failing), most + 2)
        self.assertEqual(failing["more files: unstamped"][:2], ("error", "unstamped"))
        self.assertEqual(failing["more files: orphan"][:2], ("error", "orphan"))
        self.assertIn("5 more files unstamped", failing["more files: unstamped"][2])

    def test_a_report_that_cannot_be_made_stops_the_run_before_it_begins(self):
        os.mkdir("rel")
        write("rel/image.bin", b"abc")
        stamp("rel/image.bin")
        for target in ["missing/report.xml", "rel", "rel/"]:
            with self.subTest(target=target):
                status, out, err = run(CHECK, "--junit", target, "rel")
                self.assertEqual((status, out), (2, b""))
                self.assertIn(b"(--junit)", err)
        status, out, err = run(CHECK, "--junit", "", "rel")
        self.assertEqual((status, out), (2, b""))
        self.assertIn(b"'--junit'", err)
        self.assertEqual(sorted(os.listdir(".")), ["rel"])
        self.assertEqual(sorted(os.listdir("rel")), ["image.bin", "image.bin.inf"])

    def test_a_killed_run_leaves_the_old_report_and_nothing_else(self):
        os.mkdir("rel")
        write("rel/image.bin", b"abc")
        stamp("rel/image.bin")
        write("report.xml", b"the last run's")
        # The run waits for the lock that this process holds on the inf file (up to 10 seconds),
        # with the report begun.
        import fcntl

        with open("rel/image.bin.inf", "rb") as inf:
            fcntl.flock(inf, fcntl.LOCK_EX)
            process = subprocess.Popen([CHECK, "--junit", "report.xml", "rel"])
            self.wait_for_open(process.pid, os.path.abspath("rel/image.bin.inf"))
            process.kill()
            self.assertEqual(process.wait(), -signal.SIGKILL)
        with open("report.xml", "rb") as report:
            self.assertEqual(report.read(), b"the last run's")
        self.assertEqual(sorted(os.listdir(".")), ["rel", "report.xml"])

    def wait_for_open(self, pid, path):
        """Waits until process pid has path open."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                for fd in os.listdir(f"/proc/{pid}/fd"):
                    try:
                        if os.readlink(f"/proc/{pid}/fd/{fd}") == path:
                            return
                    except OSError:
                        pass
            except OSError:
                pass
            time.sleep(0.01)
        self.fail(f"the run never opened {path}")

    def test_the_report_replaces_the_last_one_with_new_permissions(self):
        os.mkdir("rel")
        write("rel/image.bin", b"abc")
        stamp("rel/image.bin")
        write("report.xml", b"old")
        os.chmod("report.xml", 0o600)
        old_umask = os.umask(0o022)
        try:
            status, _, _ = run(CHECK, "--junit", "report.xml", "rel")
        finally:
            os.umask(old_umask)
        self.assertEqual(status, 0)
        self.assertEqual(os.stat("report.xml").st_mode & 0o777, 0o644)
        self.assertEqual(self.report().passing()[0].name, "1 file passed")


if __name__ == "__main__":
    unittest.main()
