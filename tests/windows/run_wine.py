#!/usr/bin/env python3
"""Runs folvane.exe under Wine on drives mapped to scratch folders.

    run_wine.py --exe folvane.exe --helper wine_helper.exe --crc-check crc_engines_check.exe
                --fs-check fs_check.exe --compare folvane-compare.exe --posix folvane --golden tests/dos/golden
                [CASE ...]

Every case (all of CASES unless named) builds its own small trees, maps each
to a drive letter of one scratch Wine prefix (drive C is the prefix's own),
sets the current drive and directories from Wine's command interpreter and
runs the program. Golden cases compare each report byte for byte with the
DOS program's golden file (kept with LF line ends; the report has CR LF):
folvane.exe and FOLVANE.COM must agree wherever names are in upper case.
Check cases look at the lines of the report. Cross-check cases run
folvane.exe and the POSIX program on the same folder and compare every
report line but the directory headers; then folvane-compare, where it is
built beside the POSIX program, must find folvane.exe's report and the
folder alike. Threads cases run folvane.exe at each of THREAD_COUNTS and
compare the reports byte for byte. The compare cases run folvane-compare.exe:
FOLVANE.COM's and folvane.exe's reports against the same folders scanned
live (alike), and after a file is edited (the difference).

Prints how fast Wine answers (every time limit is scaled by it), then one
line per case: PASSED, FAILED or SKIPPED (with the reason).
Exit status: 0 when no case failed and at least one passed, 1 when one
failed, 77 when Wine cannot start here (nothing was tested).
"""

import argparse
import calendar
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import zlib
from dataclasses import dataclass, field

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dos"))
from run_dos import CASES as DOS_CASES  # noqa: E402
from run_dos import unix_time, without_headers  # noqa: E402
from trees import (LINK_TREE, LOCK_TREE, NAMES_TREE, SECOND_DRIVE_TREE,  # noqa: E402
                   WHOLE_RUN_TREE, WINDOWS_CROSS_TREE, deep_tree, directory, file,
                   long_path_tree)

SKIP = 77
# Limits that only stop a hang: a program run under Wine that takes longer
# than WINE_SECONDS times the machine's pace is stopped, and run once more.
# The pace is how much slower than PROBE_SECONDS a trivial Wine call runs
# when the suite starts (never below 1), so that a machine loaded by other
# work widens every limit instead of failing a case.
WINE_SECONDS = 300
PROBE_SECONDS = 0.5
# Levels of the deep cross-check. Wine's server resolves every directory of
# a path on every open, so that a walk costs time cubic in its depth under
# Wine (1,000 levels took minutes on a loaded machine; on Windows and POSIX
# seconds). 400 levels take some 9 KiB of stack each, 3.5 MiB in all, well
# past the 1 MiB of a program's main thread: the walk's own stack is still
# what holds them.
DEEP_LEVELS = 400
PROGRAM_DRIVE = "P"   # holds folvane.exe and the helper
# Wine's server knows the drives that were mapped when it started: drive D
# is mapped once, to a folder that each case fills and empties.
DRIVE_D = "D"
# A listing line: name, size, date, time, attribute letters, CRC or ERROR.
LISTING_LINE = re.compile(
    r"^    (\S.*?) +([\d,]+)  (\d\d-\d\d-\d{4})  ([ 1]\d:\d\d[ap])  ([S ][H ][R ])    "
    r"([0-9A-Fa-f]{8}|ERROR)$")


def listing(report_lines):
    """{name: (size, date, time, letters, crc)} of every listing line."""
    found = {}
    for line in report_lines:
        m = LISTING_LINE.match(line)
        if m:
            found[m.group(1)] = m.groups()[1:]
    return found


def listing_by_path(report_lines, drive_root):
    """{path below `drive_root`: (size, date, time, letters, crc)} of every
    listing line, each file's path from its block's header."""
    found, directory_text = {}, ""
    for line in report_lines:
        if line.startswith(drive_root):
            directory_text = line[len(drive_root):]
        m = LISTING_LINE.match(line)
        if m:
            found[directory_text + m.group(1)] = m.groups()[1:]
    return found


def headers(report_lines, drive_pattern=re.compile(r"^[A-Z]:\\")):
    return [line for line in report_lines if drive_pattern.match(line)]


# --- Trees ------------------------------------------------------------------

def many_files_tree():
    """Three levels of directories holding many small files, a few that
    take several reads (256 KiB each) and one of 3 MiB that threads may
    read in pieces: what a run on several threads shares out."""
    tree = [directory("many")]
    for d in range(6):
        folder = "many\\dir%d" % d
        tree.append(directory(folder))
        for f in range(30):
            tree.append(file("%s\\f%02d.bin" % (folder, f), bytes([d, f]) * (50 * f + d + 1)))
        inner = folder + "\\inner"
        tree.append(directory(inner))
        for f in range(10):
            tree.append(file("%s\\g%d.txt" % (inner, f), b"%d/%d" % (d, f)))
    tree.append(directory("many\\dir0\\inner\\empty"))
    tree.append(file("many\\big.bin", bytes((i * 7) & 0xFF for i in range(3 << 20))))
    tree.append(file("many\\medium.bin", bytes((i * 5) & 0xFF for i in range(600000))))
    tree.append(file("many\\dir3\\read only.txt", b"read-only", attributes="R"))
    return tree


# --- Cases --------------------------------------------------------------------

@dataclass
class GoldenCase:
    drives: dict              # drive letter -> tree
    prompt: list              # commands run before the program
    runs: list                # (command line, golden file)
    sort_blocks: bool = False  # listing order differs from DOS's disk order


@dataclass
class CheckCase:
    drives: dict
    prompt: list
    runs: list                # (command line, check(report_lines) -> error or None)


@dataclass
class CrossCase:
    tree: list
    top: str                  # below the drive's root
    mask: str = ""            # added to the argument
    tz: str = "UTC"


@dataclass
class ThreadsCase:
    tree: list
    top: str                  # below the drive's root


@dataclass
class SpecialCase:
    run: object               # run(wine[, posix]) -> [problem, ...] or raises Skipped
    drives: dict = field(default_factory=dict)
    posix: bool = False       # run is also given the POSIX program
    options: bool = False     # run is given the command line's options instead


class Skipped(Exception):
    pass


NOTES = []   # what the case in progress found worth showing beside its verdict


def note(text):
    NOTES.append(text)


def expect_headers(*wanted):
    def check(lines):
        got = headers(lines)
        return None if got == list(wanted) else "headers %r, expected %r" % (got, list(wanted))
    return check


def expect_names(*wanted):
    def check(lines):
        got = list(listing(lines))
        return None if got == list(wanted) else "listed %r, expected %r" % (got, list(wanted))
    return check


def expect_all(*checks):
    def check(lines):
        for c in checks:
            error = c(lines)
            if error:
                return error
        return None
    return check


def names_txt_sorted():
    names = [e.path.split("\\")[-1] for e in NAMES_TREE
             if e.contents is not None and e.path.count("\\") == 1
             and e.path.lower().endswith(".txt")]
    return sorted(names, key=lambda n: n.encode())


def as_on_dos(name, sort_blocks=False):
    """The DOS program's golden case, run here on the same trees and command
    lines: the reports must be FOLVANE.COM's, byte for byte."""
    dos = DOS_CASES[name]
    return GoldenCase(dos.drives, dos.prompt, dos.runs, sort_blocks)


CASES = {
    "whole_run": as_on_dos("whole_run"),
    "usage": as_on_dos("usage"),
    # d:sub then d:*.txt: the first leaves drive D's current directory alone.
    "two_drives": as_on_dos("two_drives"),
    "drive_current_directory": CheckCase(
        {"C": WHOLE_RUN_TREE, "D": SECOND_DRIVE_TREE}, ["d:", "cd \\SUB", "c:", "cd \\T"],
        [("/N d:*.txt", expect_all(expect_headers("D:\\SUB\\"), expect_names("Y.TXT"))),
         ("/N d:\\*.txt", expect_all(expect_headers("D:\\"), expect_names("X.TXT")))]),
    "no_match_and_missing_drive": GoldenCase(
        {"C": WHOLE_RUN_TREE}, ["c:", "cd \\T"],
        [("*.zip", "no_match.txt"),
         ("\\NOSUCH\\*.* q:", "missing.txt")]),
    # Directory texts are the system's, in its stored case, whatever named them.
    "dots_and_root": CheckCase(
        {"C": WHOLE_RUN_TREE}, ["c:", "cd \\T\\S"],
        [("/N .", expect_headers("C:\\T\\S\\")),
         ("/N ..", expect_headers("C:\\T\\")),
         ("/N \\t", expect_headers("C:\\T\\")),
         ("/N ..\\s\\b.txt", expect_all(expect_headers("C:\\T\\S\\"), expect_names("B.TXT"))),
         ("/N c:/t/s/", expect_headers("C:\\T\\S\\"))]),
    "names": CheckCase(
        {"D": NAMES_TREE}, ["d:", "cd \\"],
        [("/N d:\\names\\*.htm", expect_names("page.htm")),
         ("/N d:\\NAMES\\*.TXT",
          expect_all(expect_headers("D:\\names\\"), expect_names(*names_txt_sorted()))),
         ("/N NAMES\\page.HTM*", expect_names("page.htm", "page.html")),
         # The system's own form of a path is taken, and never shown.
         ("/N \\\\?\\d:\\names\\*.htm",
          expect_all(expect_headers("D:\\names\\"), expect_names("page.htm"))),
         ('/N "d:\\names\\with space.txt"', expect_names("with space.txt")),
         (["d:\\names\\\u00e9.txt"],
          expect_all(expect_headers("D:\\names\\", "D:\\names\\Sub Dir\\"),
                     expect_names("\u00e9.TXT")))]),
    "names_cross_check": CrossCase(NAMES_TREE, "names"),
    # Attributes set through the system; DOS lists in disk order, Windows by name.
    "attributes": as_on_dos("attributes", sort_blocks=True),
    "cross_check": CrossCase(WINDOWS_CROSS_TREE, "Cross"),
    # Local time as it was on each date: summer and winter times in one zone.
    "cross_check_zone": CrossCase(WINDOWS_CROSS_TREE, "Cross", tz="Europe/Berlin"),
    "long_path": CrossCase(long_path_tree(), "long"),
    # Deep levels, a file on each: the walk's stack holds them all.
    "deep_cross_check": CrossCase(deep_tree(DEEP_LEVELS), "DEEP"),
    # The same report whatever the number of threads.
    "threads_many_files": ThreadsCase(many_files_tree(), "many"),
    "threads_cross": ThreadsCase(WINDOWS_CROSS_TREE, "Cross"),
    "threads_names": ThreadsCase(NAMES_TREE, "names"),
}

# The numbers of threads every threads case runs with.
THREAD_COUNTS = [1, 2, 8]


# --- Wine ---------------------------------------------------------------------

class Wine:
    """One scratch prefix, its drives and the programs on drive P."""

    def __init__(self, work, exe, helper, crc_check, compare=None, fs_check=None):
        self.prefix = os.path.join(work, "prefix")
        self.programs = os.path.join(work, "programs")
        self.drive_d = os.path.join(work, "drive_d")
        os.mkdir(self.programs)
        os.mkdir(self.drive_d)
        shutil.copy(exe, os.path.join(self.programs, "folvane.exe"))
        shutil.copy(helper, os.path.join(self.programs, "wine_helper.exe"))
        if crc_check:
            shutil.copy(crc_check, os.path.join(self.programs, "crc_engines_check.exe"))
        self.has_fs_check = bool(fs_check)
        if fs_check:
            shutil.copy(fs_check, os.path.join(self.programs, "fs_check.exe"))
        self.has_compare = bool(compare)
        if compare:
            shutil.copy(compare, os.path.join(self.programs, "folvane-compare.exe"))
        self.wine = shutil.which("wine64") or shutil.which("wine")
        self.env = dict(os.environ)
        self.env.update(WINEPREFIX=self.prefix, WINEDEBUG="-all", WINEARCH="win64",
                        WINEDLLOVERRIDES="mscoree,mshtml=", LANG="C.UTF-8", LC_ALL="C.UTF-8",
                        TZ="UTC")
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)

    def start(self):
        """Creates the prefix and keeps its server running. Raises Skipped."""
        if not self.wine:
            raise Skipped("Wine is not installed")
        try:
            # The prefix is made, and its server left to end: a server knows
            # the drives that were mapped when it started. The next one, with
            # the drives mapped, outlives every call (-p) and holds no pipe
            # of ours.
            quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
            subprocess.run([self.wine, "wineboot", "-i"], env=self.env, timeout=WINE_SECONDS,
                           **quiet)
            subprocess.run(["wineserver", "-w"], env=self.env, timeout=WINE_SECONDS, **quiet)
            self.map_drive(PROGRAM_DRIVE, self.programs)
            self.map_drive(DRIVE_D, self.drive_d)
            subprocess.run(["wineserver", "-p"], env=self.env, timeout=30, **quiet)
            # The first call starts the system's own processes, which would
            # hold the pipes of the call that started them.
            subprocess.run([self.wine, "cmd", "/c", "exit"], env=self.env, timeout=WINE_SECONDS,
                           **quiet)
            probes = []
            for _ in range(3):
                started = time.monotonic()
                probe = subprocess.run([self.wine, "cmd", "/c", "echo", "wine-started"],
                                       env=self.env, capture_output=True, timeout=WINE_SECONDS)
                probes.append(time.monotonic() - started)
        except (OSError, subprocess.TimeoutExpired) as error:
            raise Skipped("Wine cannot start: %s" % error)
        if b"wine-started" not in probe.stdout:
            raise Skipped("Wine cannot start: %s" % probe.stderr.decode(errors="replace")[-300:])
        self.pace = max(1.0, sorted(probes)[1] / PROBE_SECONDS)
        print("Wine answers in %.2f s: limits are %d s (pace %.1f)" % (
            sorted(probes)[1], self.limit(), self.pace))

    def limit(self):
        return WINE_SECONDS * self.pace

    def stop(self):
        if not self.wine:
            return
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)

    def map_drive(self, letter, folder):
        os.symlink(folder, os.path.join(self.prefix, "dosdevices", letter.lower() + ":"))

    def root(self, letter):
        """The folder drive `letter` shows."""
        return {"C": os.path.join(self.prefix, "drive_c"), DRIVE_D: self.drive_d}[letter]

    def run(self, arguments, tz="UTC", stdout=subprocess.PIPE, threads=None, once=False):
        """Runs a Windows program (with FOLVANE_THREADS=`threads` where
        given). One that outlives the limit is stopped and run once more,
        with an account of the first run shown; a second time out fails the
        case. With `once` the first time out is raised (TimeoutExpired),
        the account noted: for a run whose tree the first run changed."""
        env = dict(self.env, TZ=tz)
        if threads is not None:
            env["FOLVANE_THREADS"] = str(threads)
        command = [self.wine] + arguments
        try:
            return subprocess.run(command, env=env, stdout=stdout, stderr=subprocess.PIPE,
                                  timeout=self.limit())
        except subprocess.TimeoutExpired as first:
            self.stop_programs()
            written = (first.stdout or b"").decode(errors="replace")
            note("%s timed out after %d s; run again. It had written %d lines%s; it said: %s" % (
                " ".join(arguments), self.limit(), written.count("\n"),
                ", the last: %r" % written.splitlines()[-1] if written.strip() else "",
                (first.stderr or b"").decode(errors="replace").strip()[-300:] or "nothing"))
            if once:
                raise
        try:
            return subprocess.run(command, env=env, stdout=stdout, stderr=subprocess.PIPE,
                                  timeout=self.limit())
        except subprocess.TimeoutExpired:
            self.stop_programs()
            raise

    def stop_programs(self):
        """Ends the programs a timed-out run left running inside Wine."""
        for name in ["folvane.exe", "wine_helper.exe", "folvane-compare.exe"]:
            subprocess.run([self.wine, "taskkill", "/f", "/im", name], env=self.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=WINE_SECONDS)

    def program(self, prompt, command_line, tz="UTC", stdout=subprocess.PIPE, threads=None,
                once=False):
        """Runs folvane.exe with `command_line` and returns the completed
        process. A text is typed after the prompt's commands, in a batch file
        of the command interpreter, as a user types it; a list is the
        program's arguments exactly, given with no prompt. `once`: as run's."""
        if isinstance(command_line, list):
            return self.run(["%s:\\folvane.exe" % PROGRAM_DRIVE] + command_line, tz=tz,
                            stdout=stdout, threads=threads, once=once)
        steps = ["@echo off"] + prompt + [
            "%s:\\folvane.exe %s" % (PROGRAM_DRIVE, command_line), "exit /b %errorlevel%"]
        with open(os.path.join(self.programs, "run.cmd"), "w", encoding="ascii",
                  newline="\r\n") as batch:
            batch.write("\n".join(steps) + "\n")
        command = ["cmd", "/c", "%s:\\run.cmd" % PROGRAM_DRIVE]
        result = self.run(command, tz=tz, stdout=stdout, threads=threads, once=once)
        if stdout == subprocess.PIPE and not result.stdout:
            # folvane.exe always writes its banner: nothing at all means Wine
            # did not start it. Run once more, with an account of the first.
            note("%s wrote nothing (status %d); run again. It said: %s" % (
                command_line, result.returncode,
                result.stderr.decode(errors="replace").strip()[-300:] or "nothing"))
            result = self.run(command, tz=tz, stdout=stdout, threads=threads, once=once)
        return result

    def helper(self, *arguments):
        return self.run(["%s:\\wine_helper.exe" % PROGRAM_DRIVE] + list(arguments))

    def compare(self, *arguments):
        """Runs folvane-compare.exe with `arguments` exactly. Raises Skipped
        when it was not built."""
        if not self.has_compare:
            raise Skipped("folvane-compare.exe not given (--compare)")
        return self.run(["%s:\\folvane-compare.exe" % PROGRAM_DRIVE] + list(arguments))


# --- Building -----------------------------------------------------------------

def build_tree(wine, letter, root, tree):
    """`tree` below `root`, the folder drive `letter` shows; attributes are
    set through the system, as a Windows user sets them."""
    for entry in tree:
        path = os.path.join(root, *entry.path.split("\\"))
        if entry.contents is None:
            os.mkdir(path)
        else:
            with open(path, "wb") as f:
                f.write(entry.contents)
            stamp = unix_time(entry.written)
            os.utime(path, (stamp, stamp))
    # Innermost first: a read-only file is set before its directory is touched.
    for entry in reversed(tree):
        if entry.attributes:
            flags = ["+" + a.lower() for a in entry.attributes]
            result = wine.helper("attrib", "%s:\\%s" % (letter, entry.path), *flags)
            if result.returncode != 0:
                raise RuntimeError("cannot set %s on %s: %s" % (
                    entry.attributes, entry.path, result.stderr.decode(errors="replace")))


def build_drives(wine, drives):
    for letter, tree in drives.items():
        build_tree(wine, letter, wine.root(letter), tree)


def remove_trees(wine, drives):
    """Takes away what a case put on the drives (read-only files and deep
    trees too)."""
    for letter, tree in drives.items():
        for top in {e.path.split("\\")[0] for e in tree}:
            path = os.path.join(wine.root(letter), top)
            if os.path.lexists(path):
                subprocess.run(["chmod", "-R", "u+rwX", path], check=True)
                subprocess.run(["rm", "-rf", path], check=True)


def empty_drive_d(wine):
    """Takes away whatever a case left on drive D (names that are not UTF-8
    too)."""
    root = wine.root(DRIVE_D).encode()
    for name in os.listdir(root):
        path = os.path.join(root, name)
        subprocess.run(["chmod", "-R", "u+rwX", path], check=True)
        subprocess.run(["rm", "-rf", path], check=True)


# --- Checking -----------------------------------------------------------------

def report_lines(output):
    """The report's lines; fails when a line ends without CR."""
    text = output.decode("utf-8")
    if "\n" in text.replace("\r\n", ""):
        raise RuntimeError("a line end without CR")
    return text.split("\r\n")


def sorted_blocks(text):
    """The report (CR LF line ends) with the listing lines of each directory
    block sorted, as bytes."""
    out, block = [], []
    for line in text.split("\r\n"):
        if LISTING_LINE.match(line):
            block.append(line)
            continue
        out += sorted(block)
        block = []
        out.append(line)
    return "\r\n".join(out + sorted(block)).encode()


def expected_status(command_line, report):
    """The exit status a run must end with, as its report tells: 2 for wrong
    usage (the usage shown unasked), 0 for the usage asked for (/H, /?), 1
    when an entry was not read or nothing matched, 0 otherwise."""
    text = report.decode(errors="replace")
    if "Usage:" in text:
        asked = re.search(r"(^|\s)/[hH?]", command_line) and "Unrecognized" not in text
        return 0 if asked else 2
    if ("ERROR" in text or "Directory cannot be read." in text
            or re.search(r"Total Files: +0\r?\n", text)):
        return 1
    return 0


def check_golden(wine, case, golden_dir):
    problems = []
    for command_line, golden in case.runs:
        result = wine.program(case.prompt, command_line)
        with open(os.path.join(golden_dir, golden), "rb") as f:
            expected = f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
        report = result.stdout
        if case.sort_blocks:
            expected = sorted_blocks(expected.decode())
            report = sorted_blocks(report.decode(errors="replace"))
        if report != expected:
            import difflib
            diff = "".join(difflib.unified_diff(
                expected.decode(errors="replace").splitlines(True),
                report.decode(errors="replace").splitlines(True), golden, "folvane.exe"))
            problems.append("folvane.exe %s differs from %s:\n%s" % (
                command_line, golden, diff.replace("\r", "\\r")))
        status = expected_status(command_line, expected)
        if result.returncode != status:
            problems.append("folvane.exe %s: exit status %d, not %d" % (
                command_line, result.returncode, status))
    return problems


def check_lines(wine, case):
    problems = []
    for command_line, check in case.runs:
        result = wine.program(case.prompt, command_line)
        error = check(report_lines(result.stdout))
        if error:
            problems.append("folvane.exe %s: %s" % (command_line, error))
        status = expected_status(command_line, result.stdout)
        if result.returncode != status:
            problems.append("folvane.exe %s: exit status %d, not %d" % (
                command_line, result.returncode, status))
    return problems


def failure_lines(run):
    """What made a run fail: the report's lines that say so, and its
    messages."""
    said = [line for line in run.stdout.decode(errors="replace").split("\n")
            if "ERROR" in line or "cannot" in line]
    said.append(run.stderr.decode(errors="replace").strip())
    return [line.strip() for line in said if line.strip()]


def check_cross(wine, case, posix):
    """The same folder as drive D under Wine and as a POSIX folder."""
    root = wine.root(DRIVE_D)
    build_tree(wine, DRIVE_D, root, case.tree)
    argument = "D:\\" + case.top + ("\\" + case.mask if case.mask else "")
    windows = wine.program(["d:", "cd \\"], '"%s"' % argument, tz=case.tz)
    if windows.returncode != 0:
        # Seen once in about ten runs of the suite, and not in sixteen runs
        # of the same cases after it: most likely Wine, since the program
        # runs on one thread. The run is taken again, and the first one's
        # account is shown.
        note("folvane.exe exited %d; run again. It said: %s" % (
            windows.returncode, "; ".join(failure_lines(windows)) or "nothing"))
        windows = wine.program(["d:", "cd \\"], '"%s"' % argument, tz=case.tz)
    posix_argument = os.path.join(root, *case.top.split("\\")) + ("/" + case.mask if case.mask else "")
    native = subprocess.run([posix, posix_argument], capture_output=True,
                            env=dict(os.environ, TZ=case.tz))
    if windows.returncode != 0 or native.returncode != 0:
        return ["exit status: folvane.exe %d, folvane %d" % (windows.returncode,
                                                             native.returncode)] + \
            failure_lines(windows) + failure_lines(native)
    windows_report = report_lines(windows.stdout)
    windows_lines, windows_headers = without_headers(windows_report, "D:\\")
    posix_lines, posix_headers = without_headers(native.stdout.decode().split("\n"),
                                                 os.path.realpath(root) + "/")
    directories = sum(1 for e in case.tree if e.contents is None)
    files = sum(1 for e in case.tree if e.contents is not None)
    shown = listing_by_path(windows_report, "D:\\")
    problems = []
    if windows_headers != directories or posix_headers != directories or len(shown) != files:
        problems.append("expected %d directory blocks and %d files; folvane.exe gave %d blocks "
                        "and %d files, folvane %d blocks" % (
                            directories, files, windows_headers, len(shown), posix_headers))
    for entry in case.tree:
        if entry.contents is None:
            continue
        want = "%08X" % zlib.crc32(entry.contents)
        if shown.get(entry.path, ("",))[-1] != want:
            problems.append("%s: %s, expected CRC %s" % (entry.path, shown.get(entry.path), want))
    if windows_lines != posix_lines:
        import difflib
        problems.append("folvane.exe and folvane disagree (headers left out):\n" + "\n".join(
            difflib.unified_diff(posix_lines, windows_lines, "folvane", "folvane.exe",
                                 lineterm="")))
    if not problems:
        tree_value = [line for line in windows_lines if line.startswith("CRC unique to the directory tree")]
        note("%d directories, %d files, TZ=%s: every line agrees; tree value %s" % (
            directories, files, case.tz, tree_value[0].split()[-1]))
        problems += compare_with_folder(windows.stdout, posix, posix_argument, case.tz)
    return problems


def check_threads(wine, case):
    """The folder as drive D, run with each of THREAD_COUNTS: every report
    byte for byte the first, with the same exit status, and every file's
    CRC that of its contents."""
    build_tree(wine, DRIVE_D, wine.root(DRIVE_D), case.tree)
    argument = '"D:\\%s"' % case.top
    runs = [(n, wine.program(["d:", "cd \\"], argument, threads=n)) for n in THREAD_COUNTS]
    first_threads, first = runs[0]
    shown = listing_by_path(report_lines(first.stdout), "D:\\")
    problems = []
    if first.returncode != 0:
        problems.append("%d threads: exit status %d" % (first_threads, first.returncode))
    for entry in case.tree:
        want = "%08X" % zlib.crc32(entry.contents) if entry.contents is not None else None
        if want and shown.get(entry.path, ("",))[-1] != want:
            problems.append("%d threads: %s: %s, expected CRC %s" % (
                first_threads, entry.path, shown.get(entry.path), want))
    for threads, run in runs[1:]:
        if run.stdout != first.stdout or run.returncode != first.returncode:
            import difflib
            problems.append("%d threads: status %d, %d threads: status %d; the reports:\n%s" % (
                first_threads, first.returncode, threads, run.returncode, "\n".join(
                    difflib.unified_diff(report_lines(first.stdout), report_lines(run.stdout),
                                         "%d threads" % first_threads, "%d threads" % threads,
                                         lineterm=""))))
    if not problems:
        note("%d files: the same report at %s threads" % (
            len(shown), ", ".join(str(n) for n in THREAD_COUNTS)))
    return problems


def compare_with_folder(report, posix, folder, tz):
    """folvane-compare (beside the POSIX program) reads folvane.exe's report
    and finds that it matches the same folder scanned on this machine."""
    compare = os.path.join(os.path.dirname(os.path.abspath(posix)), "folvane-compare")
    if not os.path.exists(compare):
        note("folvane-compare not built: the report was not compared")
        return []
    with tempfile.NamedTemporaryFile(suffix=".txt") as saved:
        saved.write(report)
        saved.flush()
        result = subprocess.run([compare, saved.name, folder], capture_output=True,
                                env=dict(os.environ, TZ=tz))
    if result.returncode != 0:
        return ["folvane-compare of folvane.exe's report and the folder: status %d\n%s%s" % (
            result.returncode, result.stdout.decode(errors="replace"),
            result.stderr.decode(errors="replace"))]
    note("folvane-compare: the report matches the folder")
    return []


# --- Cases that need more than one run ----------------------------------------

def case_locked_file(wine):
    """A file another process holds open without sharing shows ERROR; the
    file beside it is read."""
    result = wine.helper("lock", "D:\\lock\\held.txt", "%s:\\folvane.exe" % PROGRAM_DRIVE,
                         "D:\\lock")
    if result.returncode == 2 and b"can still be opened" in result.stderr:
        raise Skipped("Wine does not enforce share modes")
    shown = listing(report_lines(result.stdout))
    expected = {"free.txt": "%08X" % zlib.crc32(b"anyone may read this"), "held.txt": "ERROR"}
    got = {name: values[-1] for name, values in shown.items()}
    problems = [] if got == expected else ["listed %r, expected %r" % (got, expected)]
    # The held file is not read: status 1, and a line that counts it.
    if result.returncode != 1 or b"1 file could not be read" not in result.stderr:
        problems.append("exit status %d: %s" % (result.returncode, result.stderr[-300:]))
    return problems


def case_directory_link(wine):
    """A junction, or a directory symbolic link, is never entered: its target
    is scanned once, by its own name. A symbolic link to a file is listed as
    the file."""
    root = wine.root(DRIVE_D)
    made = wine.helper("junction", "D:\\j\\link", "D:\\j\\target")
    if made.returncode != 0:
        # Wine 8 makes no junction, but shows a symbolic link of Linux as a
        # reparse point: a directory symbolic link to the program.
        note("no junction (%s): a directory symbolic link instead"
             % made.stderr.decode(errors="replace").strip())
        os.symlink(os.path.join(root, "j", "target"), os.path.join(root, "j", "link"))
    os.symlink(os.path.join(root, "j", "target", "inside.txt"),
               os.path.join(root, "j", "file link.txt"))
    result = wine.program(["d:", "cd \\"], "d:\\j")
    lines = report_lines(result.stdout)
    problems = []
    if headers(lines) != ["D:\\j\\", "D:\\j\\target\\"]:
        problems.append("headers %r: the link was entered or the target missed" % headers(lines))
    inside = "%08X" % zlib.crc32(b"reached through the target only")
    shown = listing_by_path(lines, "D:\\")
    expected = {"j\\file link.txt": inside, "j\\target\\inside.txt": inside}
    got = {path: values[-1] for path, values in shown.items()}
    if got != expected:
        problems.append("listed %r, expected %r" % (got, expected))
    return problems


def case_write_failures(wine):
    """A report that cannot be written: a full disk ends with a non-zero
    status and one line on standard error; a closed pipe ends quietly with
    a non-zero status."""
    problems = []
    with open("/dev/full", "wb") as full:
        result = wine.program(["c:", "cd \\T"], "*.txt", stdout=full)
    messages = [line for line in result.stderr.decode(errors="replace").splitlines()
                if line.startswith("folvane:")]
    if result.returncode == 0:
        problems.append("disk full: exit status 0")
    if len(messages) != 1 or "cannot write the report" not in messages[0]:
        problems.append("disk full: standard error holds %r" % messages)
    child = subprocess.Popen([wine.wine, "%s:\\folvane.exe" % PROGRAM_DRIVE, "C:\\T\\*.txt"],
                             env=wine.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    child.stdout.close()
    _, error = child.communicate(timeout=wine.limit())
    if child.returncode == 0:
        problems.append("closed pipe: exit status 0")
    if b"folvane:" in error:
        problems.append("closed pipe: standard error holds %r" % error.decode(errors="replace"))
    return problems


def case_crc_engines(wine):
    """Every CRC engine of the Windows build against the reference."""
    result = wine.run(["%s:\\crc_engines_check.exe" % PROGRAM_DRIVE])
    for line in result.stdout.decode().splitlines():
        note(line)
    return [] if result.returncode == 0 else ["an engine differs from the reference"]


def case_cached_reads(wine):
    """Reads of files just written: every range cached, no wait counted on
    the device, on two threads (Wine reports each read pending, done)."""
    if not wine.has_fs_check:
        raise Skipped("fs_check.exe was not given (--fs-check)")
    result = wine.run(["%s:\\fs_check.exe" % PROGRAM_DRIVE, "%s:\\" % DRIVE_D])
    lines = result.stdout.decode(errors="replace").splitlines()
    for line in lines[-1:]:
        note(line)
    return [] if result.returncode == 0 else lines[:10] or ["fs_check.exe failed"]


def blocks(report_lines, drive_pattern=re.compile(r"^[A-Z]:\\")):
    """[(header, [the block's lines up to the next header])] of a report."""
    found = []
    for line in report_lines:
        if drive_pattern.match(line):
            found.append((line, []))
        elif found:
            found[-1][1].append(line)
    return found


def unreadable_blocks(report_lines):
    """The headers of the blocks that say the directory cannot be read."""
    return [header for header, body in blocks(report_lines)
            if "    Directory cannot be read." in body]


def crc_of(contents):
    return "%08X" % zlib.crc32(contents)


def check_listed(shown, expected):
    """Compares {path: CRC or ERROR} of the listing with `expected`."""
    got = {path: values[-1] for path, values in shown.items()}
    return [] if got == expected else ["listed %r, expected %r" % (got, expected)]


def case_separator_names(wine):
    """Linux allows '\\' in a name and Wine shows it as it is. Such a name is
    never joined into a path: a file so named is ERROR, a directory so named
    "Directory cannot be read.", and the walk never leaves the tree nor
    scans a directory again through a name that stands for it."""
    root = os.path.join(wine.root(DRIVE_D), "sep")
    top = os.path.join(root, "x", "top")
    os.makedirs(os.path.join(root, "outside"))
    os.makedirs(top)
    contents = {os.path.join(root, "outside", "secret.txt"): b"outside the tree",
                os.path.join(top, "plain.txt"): b"plain",
                # One byte, so that a CRC of the file outside would be of its first byte.
                os.path.join(top, "..\\..\\outside\\secret.txt"): b"s"}
    for name, files in [("..\\..\\outside", ["inner.txt"]), ("\\", ["one.txt"]),
                        ("\\\\", ["two.txt"])]:
        os.mkdir(os.path.join(top, name))
        for inner in files:
            contents[os.path.join(top, name, inner)] = inner.encode()
    for path, data in contents.items():
        with open(path, "wb") as f:
            f.write(data)
    result = wine.program(["d:", "cd \\"], "D:\\sep\\x\\top")
    lines = report_lines(result.stdout)
    top_text = "D:\\sep\\x\\top\\"
    expected_headers = [top_text] + [top_text + name + "\\"
                                     for name in ["..\\..\\outside", "\\", "\\\\"]]
    problems = []
    if headers(lines) != expected_headers:
        problems.append("headers %r, expected %r" % (headers(lines), expected_headers))
    if unreadable_blocks(lines) != expected_headers[1:]:
        problems.append("unreadable blocks %r, expected %r" % (unreadable_blocks(lines),
                                                               expected_headers[1:]))
    problems += check_listed(listing(lines), {"..\\..\\outside\\secret.txt": "ERROR",
                                              "plain.txt": crc_of(b"plain")})
    return problems


def case_system_prefix(wine):
    """A directory given in the system's own form (\\\\?\\D:\\dir) is that
    directory, not a mask: every way of naming it gives the same report."""
    # Quoted, as a user types them: a quoted text that ends with '\\' reaches
    # the program with a quote at its end.
    forms = ["D:\\names", "\\\\?\\D:\\names", "\\\\?\\D:\\names\\", "D:names", "d:/names",
             "D:\\names\\", "\\\\?\\D:\\names\\*.*"]
    reports = {}
    for form in forms:
        result = wine.program(["d:", "cd \\"], '"%s"' % form)
        reports[form] = report_lines(result.stdout)
    problems = []
    expected = ["D:\\names\\", "D:\\names\\Sub Dir\\"]
    if headers(reports[forms[0]]) != expected:
        problems.append("%s: headers %r, expected %r" % (forms[0], headers(reports[forms[0]]),
                                                         expected))
    for form in forms[1:]:
        if reports[form] != reports[forms[0]]:
            problems.append("%s gives another report than %s: headers %r" % (
                form, forms[0], headers(reports[form])))
    return problems


def fuse_python():
    """A Python that has fusepy, or None."""
    for candidate in [sys.executable, shutil.which("python3"), "/usr/bin/python3"]:
        if candidate and os.path.exists(candidate) and subprocess.run(
                [candidate, "-c", "import fusepy"], capture_output=True).returncode == 0:
            return candidate
    return None


class GateFs:
    """gate_fs.py mounted at `folder` with `layout` while the block runs.
    Raises Skipped where FUSE cannot be used here."""

    def __init__(self, folder, layout):
        self.folder, self.layout = folder, layout

    def __enter__(self):
        python = fuse_python()
        unmount = shutil.which("fusermount3") or shutil.which("fusermount")
        if not python or not unmount or not os.path.exists("/dev/fuse"):
            raise Skipped("no FUSE here (fusepy, fusermount3 and /dev/fuse are needed)")
        self.unmount = unmount
        os.makedirs(self.folder, exist_ok=True)
        self.layout_file = tempfile.NamedTemporaryFile("w", suffix=".json", delete=False)
        json.dump(self.layout, self.layout_file)
        self.layout_file.close()
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gate_fs.py")
        self.process = subprocess.Popen([python, script, self.folder, self.layout_file.name],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # Mounting takes well under a second; the wide limit only stops a hang.
        for _ in range(600):
            if os.path.ismount(self.folder) or self.process.poll() is not None:
                break
            time.sleep(0.1)
        if not os.path.ismount(self.folder):
            self.__exit__()
            raise Skipped("FUSE cannot mount here: %s" % self.error.strip()[-300:])
        return self

    def __exit__(self, *_):
        if os.path.ismount(self.folder):
            subprocess.run([self.unmount, "-u", self.folder], capture_output=True)
        try:
            _, error = self.process.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            _, error = self.process.communicate()
        self.error = error.decode(errors="replace")
        os.unlink(self.layout_file.name)
        return False


# The tree of the cases that change it during a run: the gate is the first
# read of a/A.BIN; B.TXT and b.txt differ only in case.
GATE_FILES = {"a/A.BIN": "gate", "a/B.TXT": "upper case", "a/b.txt": "lower case",
              "a/victim.txt": "victim", "b/inside.txt": "inside b", "c/after.txt": "after"}
OUTSIDE_CONTENTS = b"outside the tree"


def gate_tree(wine):
    """Makes gate/outside/other.txt on drive D and returns the folder and
    the layout of gate/P, to be served by gate_fs.py: at the gate B.TXT is
    deleted, victim.txt becomes a link to a file outside and b a link to a
    directory outside."""
    root = os.path.join(wine.root(DRIVE_D), "gate")
    outside = os.path.join(root, "outside")
    os.makedirs(outside)
    with open(os.path.join(outside, "other.txt"), "wb") as f:
        f.write(OUTSIDE_CONTENTS)
    layout = {"entries": [{"path": d} for d in ["a", "b", "c"]] +
              [{"path": p, "contents": c} for p, c in GATE_FILES.items()],
              "gate": "a/A.BIN",
              "changes": [{"remove": "a/B.TXT"},
                          {"path": "a/victim.txt", "link": os.path.join(outside, "other.txt")},
                          {"path": "b", "link": outside}]}
    return os.path.join(root, "P"), layout


def gated_program(wine, tree, layout, threads):
    """folvane.exe run on D:\\gate\\P, gate_fs.py serving `layout` at
    `tree`. A run that times out has changed the tree: it is run once more
    on a tree mounted afresh, never on the changed one."""
    for attempt in range(2):
        with GateFs(tree, layout):
            try:
                return wine.program(["d:", "cd \\"], "D:\\gate\\P", threads=threads, once=True)
            except subprocess.TimeoutExpired:
                if attempt == 1:
                    raise


def case_changed_during_run(wine, posix):
    """What changes between a directory's listing and the opening of its
    entries is never read in its place, at one chosen moment (the first read
    of a/A.BIN, served by gate_fs.py): a subdirectory replaced by a link to a
    directory outside the tree is "Directory cannot be read.", a file
    replaced by a link to a file outside is ERROR, and B.TXT deleted while
    b.txt remains is ERROR, never b.txt's CRC (the system opens names
    ignoring case). The POSIX program gives the same lines on the same
    change. Both run on one thread, so that each directory is listed just
    before its files are read."""
    tree, layout = gate_tree(wine)
    expected = {"a\\A.BIN": crc_of(b"gate"), "a\\B.TXT": "ERROR",
                "a\\b.txt": crc_of(b"lower case"), "a\\victim.txt": "ERROR",
                "c\\after.txt": crc_of(b"after")}
    windows = gated_program(wine, tree, layout, threads=1)
    lines = report_lines(windows.stdout)
    problems = check_listed(listing_by_path(lines, "D:\\gate\\P\\"), expected)
    if unreadable_blocks(lines) != ["D:\\gate\\P\\b\\"]:
        problems.append("unreadable blocks %r, expected only b" % unreadable_blocks(lines))
    with GateFs(tree, layout):
        native = subprocess.run([posix, tree], capture_output=True,
                                env=dict(os.environ, TZ="UTC", FOLVANE_THREADS="1"))
    windows_lines, _ = without_headers(lines, "D:\\")
    posix_lines, _ = without_headers(native.stdout.decode(errors="replace").split("\n"),
                                     os.path.realpath(tree))
    if windows_lines != posix_lines:
        import difflib
        problems.append("folvane.exe and folvane disagree (headers left out):\n" + "\n".join(
            difflib.unified_diff(posix_lines, windows_lines, "folvane", "folvane.exe",
                                 lineterm="")))
    return problems


def case_changed_during_run_threads(wine):
    """The same change on 8 threads, which read files ahead of the scan and
    may list a directory before or after the change: each line shows the
    CRC of what its path held before the change or after it, of the size
    the line shows, or ERROR where the path changed; never another file's
    bytes (b.txt's for B.TXT, the file outside for victim.txt as listed
    before). b/, a link when the scan comes to it, is "Directory cannot be
    read."; the files the change leaves alone show their CRCs."""
    tree, layout = gate_tree(wine)
    # What each path may have held, and whether it may be ERROR or missing.
    held = {"a\\A.BIN": ([b"gate"], False), "a\\B.TXT": ([b"upper case"], True),
            "a\\b.txt": ([b"lower case"], False),
            "a\\victim.txt": ([b"victim", OUTSIDE_CONTENTS], True),
            "c\\after.txt": ([b"after"], False)}
    windows = gated_program(wine, tree, layout, threads=8)
    lines = report_lines(windows.stdout)
    shown = listing_by_path(lines, "D:\\gate\\P\\")
    problems = []
    for path, (size, _, _, _, crc) in shown.items():
        contents, may_fail = held.get(path, ([], False))
        size = int(size.replace(",", ""))
        if not (crc == "ERROR" and may_fail) and \
                (size, crc) not in [(len(c), crc_of(c)) for c in contents]:
            problems.append("%s: size %d, %s: not what the path held" % (path, size, crc))
    missing = [path for path, (_, may_fail) in held.items() if path not in shown and not may_fail]
    if missing:
        problems.append("not listed: %r" % missing)
    if unreadable_blocks(lines) != ["D:\\gate\\P\\b\\"]:
        problems.append("unreadable blocks %r, expected only b" % unreadable_blocks(lines))
    return problems


def screen_line(data):
    """The line a terminal shows last after `data`: CR goes back to its
    start, ESC [ K clears the rest of it, other escape sequences (the
    cursor's) show nothing."""
    line, column = [], 0
    for token in re.split(r"(\x1b\[[0-9;?]*[A-Za-z]|\r\n|\r|\n)",
                          data.decode(errors="replace")):
        if token in ("\r\n", "\n"):
            line, column = [], 0
        elif token == "\r":
            column = 0
        elif token == "\x1b[K":
            del line[column:]
        elif not token.startswith("\x1b["):
            for c in token:
                if column < len(line):
                    line[column] = c
                else:
                    line.append(c)
                column += 1
    return "".join(line)


PROGRESS_LINE = re.compile(rb"folvane: [\d,]+ files?, [^\r\x1b]*")


def case_progress_line(wine):
    """With standard error on a console (a terminal of 50 columns, which
    Wine's console draws on) and the report going to a file, a run held at
    a read (gate_fs.py) shows the progress line, no wider than 49 columns,
    and rubs it out at the end; the report is the one of a run without the
    line, byte for byte."""
    import pty
    import select
    import fcntl
    import struct
    import termios
    tree = os.path.join(wine.root(DRIVE_D), "prog")
    release = os.path.join(os.path.dirname(wine.prefix), "release")
    entries = [{"path": d} for d in ["a", "b"]]
    entries += [{"path": "a/f%02d.txt" % i, "contents": "file %d" % i} for i in range(20)]
    entries += [{"path": "b/held.bin", "contents": "held"}, {"path": "b/z.txt", "contents": "z"}]
    layout = {"entries": entries, "gate": "b/held.bin", "hold": release}
    problems = []
    with GateFs(tree, layout):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 50, 0, 0))
        env = dict(wine.env)
        env.pop("FOLVANE_PROGRESS", None)
        report = tempfile.TemporaryFile()
        child = subprocess.Popen([wine.wine, "%s:\\folvane.exe" % PROGRAM_DRIVE, "D:\\prog"],
                                 env=env, stdin=slave, stdout=report, stderr=slave)
        os.close(slave)
        shown, held_seen = b"", False
        deadline = time.monotonic() + wine.limit()   # only stops a hang
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 1)
            chunk = b""
            if ready:
                try:
                    chunk = os.read(master, 4096)
                except OSError:   # the child closed the terminal
                    chunk = b""
            shown += chunk
            if not held_seen and PROGRESS_LINE.search(shown):
                held_seen = not os.path.exists(release)
                open(release, "w").close()
            if not chunk and child.poll() is not None:
                break
        open(release, "w").close()
        if child.poll() is None:
            child.kill()
            problems.append("the run did not end")
        child.wait()
        os.close(master)
        report.seek(0)
        with_line = report.read()
        without = wine.program(["d:", "cd \\"], "D:\\prog")
    if not held_seen:
        problems.append("no progress line while the run was held; the console showed %r"
                        % shown[-300:])
    too_wide = [line for line in PROGRESS_LINE.findall(shown) if len(line.decode()) > 49]
    if too_wide:
        problems.append("lines wider than 49 columns: %r" % too_wide[:3])
    if screen_line(shown).strip():
        problems.append("the line is left on the console: %r" % screen_line(shown))
    if with_line != without.stdout:
        problems.append("the report differs from the one of a run without the line")
    if child.returncode != 0:
        problems.append("exit status %d" % child.returncode)
    return problems


def case_names_not_utf8(wine):
    """Three Linux names that are not UTF-8 all become x-\ufffd under Wine
    (one of them is x-\ufffd itself). Each line shows the CRC of its own
    file or ERROR, never another file's bytes; the lines come in one order
    whatever order the system lists them in."""
    folder = os.path.join(wine.root(DRIVE_D).encode(), b"bad")
    os.mkdir(folder)
    contents = {b"x-\xff": b"A", b"x-\xfe": b"BB", "x-\ufffd".encode(): b"CCC"}
    for name, data in contents.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    by_size = {len(data): crc_of(data) for data in contents.values()}
    problems, orders = [], set()
    for _ in range(2):
        result = wine.program(["d:", "cd \\"], "D:\\bad")
        lines = [line for line in report_lines(result.stdout) if LISTING_LINE.match(line)]
        orders.add(tuple(lines))
        for line in lines:
            name, size, _, _, _, crc = LISTING_LINE.match(line).groups()
            if name != "x-\ufffd" or crc not in ("ERROR", by_size[int(size)]):
                problems.append("%r: not its own file's CRC" % line)
        if len(lines) != 3:
            problems.append("%d lines, expected 3" % len(lines))
    if len(orders) != 1:
        problems.append("two runs list in two orders")
    return problems


# Names Windows rejects in a path, which Linux allows and Wine lists.
REJECTED_NAMES = ["tab\tname", "ctl\x01name", "star*", "question?", "less<", "greater>",
                  'quote"', "pipe|"]


def case_rejected_names(wine):
    """A subdirectory whose name the system will not open is "Directory
    cannot be read.", never an empty directory; a file so named is ERROR."""
    folder = os.path.join(wine.root(DRIVE_D), "rej")
    os.mkdir(folder)
    with open(os.path.join(folder, "plain.txt"), "wb") as f:
        f.write(b"plain")
    for name in REJECTED_NAMES:
        os.mkdir(os.path.join(folder, name))
        with open(os.path.join(folder, name, "inner.txt"), "wb") as f:
            f.write(b"inner")
        with open(os.path.join(folder, name + ".txt"), "wb") as f:
            f.write(b"file")
    result = wine.program(["d:", "cd \\"], "D:\\rej")
    lines = report_lines(result.stdout)

    def shown(name):   # control characters are shown as '?'
        return re.sub(r"[\x00-\x1f\x7f]", "?", name)
    expected_unreadable = sorted(("D:\\rej\\%s\\" % shown(n) for n in REJECTED_NAMES),
                                 key=lambda h: [n for n in REJECTED_NAMES
                                                if h == "D:\\rej\\%s\\" % shown(n)][0].encode())
    expected = dict({shown(n) + ".txt": "ERROR" for n in REJECTED_NAMES},
                    **{"plain.txt": crc_of(b"plain")})
    problems = check_listed(listing(lines), expected)
    if unreadable_blocks(lines) != expected_unreadable:
        problems.append("unreadable blocks %r, expected %r" % (unreadable_blocks(lines),
                                                               expected_unreadable))
    if any("No matching files found." in line for line in lines):
        problems.append("a directory shown as empty")
    return problems


def seconds(year, month, day, hour, minute):
    """Seconds since 1970 of a UTC time (negative before)."""
    return calendar.timegm((year, month, day, hour, minute, 0))


# (name, UTC time, date and time shown with TZ=UTC)
TIME_LIMITS = [
    ("before 1601.txt", seconds(1589, 9, 26, 2, 40), "01-01-1980", "12:00a"),
    ("year 1700.txt", seconds(1700, 1, 1, 0, 0), "01-01-1980", "12:00a"),
    ("1979-12-31.txt", seconds(1979, 12, 31, 23, 59), "01-01-1980", "12:00a"),
    ("2000-01-01.txt", seconds(2000, 1, 1, 13, 10), "01-01-2000", " 1:10p"),
    ("2107-12-31.txt", seconds(2107, 12, 31, 23, 58), "12-31-2107", "11:58p"),
    ("2108-01-01.txt", seconds(2108, 1, 1, 0, 0), "12-31-2107", "11:59p"),
    ("year 3000.txt", seconds(3000, 1, 1, 0, 0), "12-31-2107", "11:59p"),
]


def case_time_limits(wine, posix):
    """Times outside what DOS packs show as the nearest end: before 1980
    (before 1601 too, which Windows cannot convert) 01-01-1980 12:00a, after
    2107 12-31-2107 11:59p, as the POSIX program shows them. The files are
    served by gate_fs.py: a Linux folder keeps no time before 1901."""
    layout = {"entries": [{"path": name, "contents": name, "mtime": when}
                        for name, when, _, _ in TIME_LIMITS]}
    tree = os.path.join(wine.root(DRIVE_D), "times")
    with GateFs(tree, layout):
        windows = listing(report_lines(wine.program(["d:", "cd \\"], "D:\\times").stdout))
        native = listing(subprocess.run([posix, tree], capture_output=True,
                                        env=dict(os.environ, TZ="UTC")).stdout
                         .decode(errors="replace").split("\n"))
    problems = []
    for name, _, date, time_text in TIME_LIMITS:
        for program, shown in [("folvane.exe", windows), ("folvane", native)]:
            got = shown.get(name, ("", "?", "?"))[1:3]
            if got != (date, time_text):
                problems.append("%s: %s shows %r, expected %r" % (program, name, got,
                                                                  (date, time_text)))
    return problems


def case_mount_point(wine):
    """A Linux mount point inside the tree, which Wine shows as a mount
    point (a reparse point), is never entered and never left out: its block
    says "Directory cannot be read."."""
    folder = os.path.join(wine.root(DRIVE_D), "mnt")
    os.mkdir(folder)
    with open(os.path.join(folder, "plain.txt"), "wb") as f:
        f.write(b"plain")
    with GateFs(os.path.join(folder, "inner"), {"entries": [{"path": "in.txt",
                                                             "contents": "inside"}]}):
        lines = report_lines(wine.program(["d:", "cd \\"], "D:\\mnt").stdout)
    problems = check_listed(listing(lines), {"plain.txt": crc_of(b"plain")})
    if headers(lines) != ["D:\\mnt\\", "D:\\mnt\\inner\\"]:
        problems.append("headers %r: the mount point is left out" % headers(lines))
    if unreadable_blocks(lines) != ["D:\\mnt\\inner\\"]:
        problems.append("unreadable blocks %r, expected the mount point's"
                        % unreadable_blocks(lines))
    return problems


# (zone, UTC time, whether the zone's history may be missing there): the
# local times folvane.exe shows are the POSIX program's, except in the years
# README and the manual name, where they may be one hour off.
ZONE_HISTORY = [
    ("Europe/Berlin", "1980-04-02 12:00", True),    # summer time began on 6 April
    ("Europe/Berlin", "1985-09-30 12:00", True),    # ... and ended in September until 1995
    ("Europe/Berlin", "1995-10-10 12:00", True),
    ("Europe/Berlin", "1996-10-10 12:00", False),
    ("Europe/Berlin", "2015-07-01 12:00", False),
    ("Europe/Berlin", "2015-12-01 12:00", False),
    ("America/New_York", "1980-04-10 12:00", True),   # summer time began on 27 April
    ("America/New_York", "1986-04-10 12:00", True),
    ("America/New_York", "1990-04-10 12:00", False),
    ("America/New_York", "2010-03-20 12:00", False),
    ("America/New_York", "2010-11-05 12:00", False),
]


def shown_time(date, time_text):
    """Minutes since 1980 of a report's date and time."""
    month, day, year = (int(part) for part in date.split("-"))
    hour, minute = int(time_text[:2]), int(time_text[3:5])
    hour = hour % 12 + (12 if time_text.endswith("p") else 0)
    return calendar.timegm((year, month, day, hour, minute, 0)) // 60


def case_zone_history(wine, posix):
    """Local times of past years, zone by zone, against the POSIX program."""
    folder = os.path.join(wine.root(DRIVE_D), "zones")
    os.mkdir(folder)
    problems = []
    for zone in sorted({row[0] for row in ZONE_HISTORY}):
        rows = [row for row in ZONE_HISTORY if row[0] == zone]
        for _, written, _ in rows:
            path = os.path.join(folder, written.replace(":", "") + ".txt")
            with open(path, "wb") as f:
                f.write(b"x")
            os.utime(path, (unix_time(written), unix_time(written)))
        windows = listing(report_lines(wine.program(["d:", "cd \\"], "D:\\zones",
                                                    tz=zone).stdout))
        native = listing(subprocess.run([posix, folder], capture_output=True,
                                        env=dict(os.environ, TZ=zone)).stdout
                         .decode(errors="replace").split("\n"))
        for _, written, may_differ in rows:
            name = written.replace(":", "") + ".txt"
            if name not in windows or name not in native:
                problems.append("%s %s: not listed" % (zone, written))
                continue
            apart = abs(shown_time(*windows[name][1:3]) - shown_time(*native[name][1:3]))
            if apart != 0 and not (may_differ and apart == 60):
                problems.append("%s %s: folvane.exe shows %s %s, folvane %s %s" % (
                    zone, written, *windows[name][1:3], *native[name][1:3]))
            elif apart:
                note("%s %s: one hour off POSIX, as documented" % (zone, written))
        for name in os.listdir(folder):
            os.unlink(os.path.join(folder, name))
    return problems


def compare_run(wine, arguments, status, wanted):
    """folvane-compare.exe with `arguments`: [] when it ends with `status`
    and its output holds each line of `wanted` (CR LF or LF), else what it
    did."""
    result = wine.compare(*arguments)
    out = result.stdout.decode("utf-8", errors="replace").replace("\r\n", "\n")
    lines = out.split("\n")
    missing = [w for w in wanted if not any(line.startswith(w) for line in lines)]
    if result.returncode == status and not missing:
        return []
    return ["folvane-compare.exe %s: status %d (expected %d), lines %r missing:\n%s%s" % (
        " ".join(arguments), result.returncode, status, missing, out,
        result.stderr.decode(errors="replace"))]


def case_compare_dos_report(wine, options):
    """FOLVANE.COM's report of C:\\T\\*.txt against the same files scanned
    live by folvane-compare.exe: intact and alike; after A.TXT gets other
    contents of the same size, the one difference."""
    golden = os.path.join(options.golden, "whole_run.txt")
    shutil.copy(golden, os.path.join(wine.programs, "dos.txt"))
    saved = "%s:\\dos.txt" % PROGRAM_DRIVE
    problems = compare_run(wine, [saved], 0, [saved + ": "])
    problems += compare_run(wine, [saved, "C:\\T\\*.txt"], 0, ["The trees match."])
    edited = os.path.join(wine.root("C"), "T", "A.TXT")
    kept = os.stat(edited)
    with open(edited, "wb") as f:
        f.write(b"abd")
    os.utime(edited, ns=(kept.st_atime_ns, kept.st_mtime_ns))
    problems += compare_run(wine, [saved, "C:\\T\\*.txt"], 1, ["changed      A.TXT"])
    return problems


def case_compare_own_report(wine):
    """folvane.exe's report of a folder of mixed-case, non-ASCII names and
    several levels, checked and compared with the folder by
    folvane-compare.exe: intact and alike; a CRC of the saved report
    changed: damaged at its line; a file edited: the difference."""
    report = wine.program(["d:", "cd \\"], "D:\\Cross").stdout
    with open(os.path.join(wine.programs, "own.txt"), "wb") as f:
        f.write(report)
    saved = "%s:\\own.txt" % PROGRAM_DRIVE
    problems = compare_run(wine, [saved], 0, [saved + ": "])
    problems += compare_run(wine, [saved, "D:\\Cross"], 0, ["The trees match."])
    problems += compare_run(wine, ["D:\\Cross", saved], 0, ["The trees match."])
    lines = report.split(b"\r\n")
    at = next(i for i, line in enumerate(lines) if line.startswith(b"    a.txt "))
    crc = lines[at][-8:]
    lines[at] = lines[at][:-8] + (b"0" if crc[:1] != b"0" else b"1") + crc[1:]
    with open(os.path.join(wine.programs, "damaged.txt"), "wb") as f:
        f.write(b"\r\n".join(lines))
    problems += compare_run(wine, ["%s:\\damaged.txt" % PROGRAM_DRIVE], 1,
                            ["REPORT %s:\\damaged.txt, line %d: damage" % (PROGRAM_DRIVE, at + 1)])
    edited = os.path.join(wine.root(DRIVE_D), "Cross", "Sub", "B.TXT")
    kept = os.stat(edited)
    os.chmod(edited, 0o644)
    with open(edited, "wb") as f:
        f.write(b"12345678X")
    os.chmod(edited, kept.st_mode)
    os.utime(edited, ns=(kept.st_atime_ns, kept.st_mtime_ns))
    problems += compare_run(wine, [saved, "D:\\Cross"], 1, ["changed      Sub/B.TXT"])
    return problems


def case_wine_presentations(wine):
    """What README says Wine shows of a Linux folder: a FIFO (never waited
    on) and a device as files of size 0 with ERROR, R only when nobody may
    write the file, a symbolic link whose target is missing not at all."""
    folder = os.path.join(wine.root(DRIVE_D), "pres")
    os.mkdir(folder)
    os.mkfifo(os.path.join(folder, "fifo"))
    expected = {"fifo": ("0", "   ", "ERROR")}
    try:
        os.mknod(os.path.join(folder, "device"), 0o600 | stat.S_IFCHR, os.makedev(1, 3))
        expected["device"] = ("0", "   ", "ERROR")
    except OSError as error:
        note("no device node made (%s): only the FIFO is tried" % error.strerror)
    for name, mode in [("owner may not write", 0o466), ("nobody may write", 0o444)]:
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(name.encode())
        os.chmod(path, mode)
        expected[name] = (str(len(name)), "  R" if mode == 0o444 else "   ", crc_of(name.encode()))
    os.symlink(os.path.join(folder, "missing"), os.path.join(folder, "dangling"))
    lines = report_lines(wine.program(["d:", "cd \\"], "D:\\pres").stdout)
    got = {name: (values[0], values[3], values[4]) for name, values in listing(lines).items()}
    return [] if got == expected else ["listed %r, expected %r" % (got, expected)]

SPECIAL = {
    "locked_file": SpecialCase(case_locked_file, {DRIVE_D: LOCK_TREE}),
    "directory_link": SpecialCase(case_directory_link, {DRIVE_D: LINK_TREE}),
    "write_failures": SpecialCase(case_write_failures, {"C": WHOLE_RUN_TREE}),
    "crc_engines": SpecialCase(case_crc_engines),
    "cached_reads": SpecialCase(case_cached_reads),
    "separator_names": SpecialCase(case_separator_names),
    "system_prefix": SpecialCase(case_system_prefix, {DRIVE_D: NAMES_TREE}),
    "changed_during_run": SpecialCase(case_changed_during_run, posix=True),
    "changed_during_run_threads": SpecialCase(case_changed_during_run_threads),
    "progress_line": SpecialCase(case_progress_line),
    "names_not_utf8": SpecialCase(case_names_not_utf8),
    "rejected_names": SpecialCase(case_rejected_names),
    "time_limits": SpecialCase(case_time_limits, posix=True),
    "zone_history": SpecialCase(case_zone_history, posix=True),
    "mount_point": SpecialCase(case_mount_point),
    "wine_presentations": SpecialCase(case_wine_presentations),
    "compare_dos_report": SpecialCase(case_compare_dos_report, {"C": WHOLE_RUN_TREE},
                                      options=True),
    "compare_own_report": SpecialCase(case_compare_own_report, {DRIVE_D: WINDOWS_CROSS_TREE}),
}


# --- Running ------------------------------------------------------------------

def run_case(name, wine, options):
    case = CASES.get(name) or SPECIAL[name]
    drives = {DRIVE_D: case.tree} if isinstance(case, (CrossCase, ThreadsCase)) else case.drives
    try:
        if isinstance(case, CrossCase):
            return check_cross(wine, case, options.posix)
        if isinstance(case, ThreadsCase):
            return check_threads(wine, case)
        build_drives(wine, case.drives)
        if isinstance(case, SpecialCase):
            if case.options:
                return case.run(wine, options)
            return case.run(wine, options.posix) if case.posix else case.run(wine)
        if isinstance(case, GoldenCase):
            return check_golden(wine, case, options.golden)
        return check_lines(wine, case)
    finally:
        remove_trees(wine, drives)
        empty_drive_d(wine)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--crc-check")
    parser.add_argument("--fs-check")
    parser.add_argument("--compare")
    parser.add_argument("--posix", required=True)
    parser.add_argument("--golden", required=True)
    parser.add_argument("cases", nargs="*")
    options = parser.parse_args()
    names = options.cases or list(CASES) + list(SPECIAL)
    unknown = [n for n in names if n not in CASES and n not in SPECIAL]
    if unknown:
        parser.error("no such case: %s" % ", ".join(unknown))

    counts = {"PASSED": 0, "FAILED": 0, "SKIPPED": 0}
    with tempfile.TemporaryDirectory(prefix="folvane-wine-") as scratch:
        wine = Wine(scratch, options.exe, options.helper, options.crc_check, options.compare,
                     options.fs_check)
        try:
            wine.start()
        except Skipped as reason:
            wine.stop()
            print("SKIPPED: %s; no Windows test was run" % reason)
            return SKIP
        try:
            for name in names:
                del NOTES[:]
                try:
                    problems = run_case(name, wine, options)
                    verdict = "FAILED" if problems else "PASSED"
                except Skipped as reason:
                    problems, verdict = ["%s" % reason], "SKIPPED"
                except (RuntimeError, subprocess.TimeoutExpired, UnicodeDecodeError) as error:
                    problems, verdict = [str(error)], "FAILED"
                counts[verdict] += 1
                print("%s: %s" % (name, verdict))
                for problem in NOTES + problems:
                    print("  " + problem.replace("\n", "\n  "))
                sys.stdout.flush()
        finally:
            wine.stop()
    print("windows tests: %d passed, %d failed, %d skipped" % (
        counts["PASSED"], counts["FAILED"], counts["SKIPPED"]))
    if counts["FAILED"]:
        return 1
    return 0 if counts["PASSED"] else SKIP


if __name__ == "__main__":
    sys.exit(main())
