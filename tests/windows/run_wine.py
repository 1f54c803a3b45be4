#!/usr/bin/env python3
"""Runs folvane.exe under Wine on drives mapped to scratch folders.

    run_wine.py --exe folvane.exe --helper wine_helper.exe --crc-check crc_engines_check.exe
                --posix folvane --golden tests/dos/golden [CASE ...]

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
folder alike.

Prints one line per case: PASSED, FAILED or SKIPPED (with the reason).
Exit status: 0 when no case failed and at least one passed, 1 when one
failed, 77 when Wine cannot start here (nothing was tested).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zlib
from dataclasses import dataclass, field

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dos"))
from run_dos import CASES as DOS_CASES  # noqa: E402
from run_dos import (SECOND_DRIVE_TREE, WHOLE_RUN_TREE, deep_tree, directory,  # noqa: E402
                     file, unix_time, without_headers)

SKIP = 77
WINE_SECONDS = 120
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

# Names as a Windows user writes them: stored case, a space, names outside
# ASCII (accents, CJK, an emoji), and the pair that shows whether masks
# are matched on short 8.3 names ("*.htm" must not select page.html).
NAMES_TREE = [
    directory("names"),
    file("names\\MixedCase.Txt", b"mixed case"),
    file("names\\lower.txt", b"lower"),
    file("names\\UPPER.TXT", b"upper"),
    file("names\\with space.txt", b"a name with a space"),
    file("names\\\u00c9t\u00e9 \u00e0 Z\u00fcrich.txt", b"accents"),
    file("names\\\u65e5\u672c\u8a9e.txt", b"CJK"),
    file("names\\emoji \U0001F600.txt", b"an emoji, two UTF-16 units"),
    file("names\\page.htm", b"<p>htm</p>"),
    file("names\\page.html", b"<p>html</p>"),
    file("names\\Readme", b"no extension"),
    directory("names\\Sub Dir"),
    file("names\\Sub Dir\\\u00e9.TXT", b"one level down"),
]

# One tree for folvane.exe under Wine and the POSIX program: mixed-case and
# non-ASCII names, several levels, sizes around the read and engine block
# sizes, read-only files, an empty directory.
CROSS_TREE = [
    directory("Cross"),
    file("Cross\\a.txt", b"abc", "1997-10-13 09:05"),
    file("Cross\\Empty.dat", b"", "1997-10-13 09:06"),
    file("Cross\\One.bin", b"\x00", "2001-01-01 00:00"),
    file("Cross\\README", b"a name without an extension\r\n", "2020-02-29 12:00"),
    file("Cross\\Locked.TXT", b"read-only file", "1997-10-14 13:07", "R"),
    file("Cross\\B2048.bin", bytes((i * 11) & 0xFF for i in range(2048)), "2004-04-04 16:04"),
    file("Cross\\b2049.BIN", bytes((i * 13) & 0xFF for i in range(2049)), "2005-05-05 05:05"),
    file("Cross\\Big.bin", bytes((i * i) & 0xFF for i in range(70001)), "2010-07-10 22:10"),
    file("Cross\\Gr\u00fc\u00dfe.txt", "Gr\u00fc\u00dfe".encode(), "2015-08-01 10:00"),
    directory("Cross\\Sub"),
    file("Cross\\Sub\\B.TXT", b"123456789", "1997-10-14 13:07", "R"),
    directory("Cross\\Sub\\Deeper \u00c9"),
    file("Cross\\Sub\\Deeper \u00c9\\\u6587\u4ef6.txt", b"third level", "1999-09-09 09:09"),
    directory("Cross\\Sub\\nothing"),
    directory("Cross\\zLast"),
    file("Cross\\zLast\\Z.txt", b"last", "2107-12-31 23:58"),
]


def long_path_tree():
    """Eight levels of 40-character names: a file at a path of over 330
    characters, past the 260 of the system's old limit."""
    tree = [directory("long")]
    path = "long"
    for level in range(8):
        path += "\\" + ("level %d " % level).ljust(40, "x")
        tree.append(directory(path))
    tree.append(file(path + "\\deepest file.txt", b"read at the bottom", "2012-12-12 12:12"))
    return tree


LOCK_TREE = [
    directory("lock"),
    file("lock\\free.txt", b"anyone may read this"),
    file("lock\\held.txt", b"held open without sharing"),
]

LINK_TREE = [
    directory("j"),
    directory("j\\target"),
    file("j\\target\\inside.txt", b"reached through the target only"),
]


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
class SpecialCase:
    run: object               # run(context) -> (passed, message) or raises Skipped
    drives: dict = field(default_factory=dict)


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
    "cross_check": CrossCase(CROSS_TREE, "Cross"),
    # Local time as it was on each date: summer and winter times in one zone.
    "cross_check_zone": CrossCase(CROSS_TREE, "Cross", tz="Europe/Berlin"),
    "long_path": CrossCase(long_path_tree(), "long"),
    # A thousand levels, a file on each: the walk's stack holds them all.
    "deep_cross_check": CrossCase(deep_tree(1000), "DEEP"),
}


# --- Wine ---------------------------------------------------------------------

class Wine:
    """One scratch prefix, its drives and the programs on drive P."""

    def __init__(self, work, exe, helper, crc_check):
        self.prefix = os.path.join(work, "prefix")
        self.programs = os.path.join(work, "programs")
        self.drive_d = os.path.join(work, "drive_d")
        os.mkdir(self.programs)
        os.mkdir(self.drive_d)
        shutil.copy(exe, os.path.join(self.programs, "folvane.exe"))
        shutil.copy(helper, os.path.join(self.programs, "wine_helper.exe"))
        if crc_check:
            shutil.copy(crc_check, os.path.join(self.programs, "crc_engines_check.exe"))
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
            probe = subprocess.run([self.wine, "cmd", "/c", "echo", "wine-started"],
                                   env=self.env, capture_output=True, timeout=WINE_SECONDS)
        except (OSError, subprocess.TimeoutExpired) as error:
            raise Skipped("Wine cannot start: %s" % error)
        if b"wine-started" not in probe.stdout:
            raise Skipped("Wine cannot start: %s" % probe.stderr.decode(errors="replace")[-300:])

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

    def run(self, arguments, tz="UTC", stdout=subprocess.PIPE):
        env = dict(self.env, TZ=tz)
        return subprocess.run([self.wine] + arguments, env=env, stdout=stdout,
                              stderr=subprocess.PIPE, timeout=WINE_SECONDS)

    def program(self, prompt, command_line, tz="UTC", stdout=subprocess.PIPE):
        """Runs folvane.exe with `command_line` and returns the completed
        process. A text is typed after the prompt's commands, in a batch file
        of the command interpreter, as a user types it; a list is the
        program's arguments exactly, given with no prompt."""
        if isinstance(command_line, list):
            return self.run(["%s:\\folvane.exe" % PROGRAM_DRIVE] + command_line, tz=tz,
                            stdout=stdout)
        steps = ["@echo off"] + prompt + [
            "%s:\\folvane.exe %s" % (PROGRAM_DRIVE, command_line), "exit /b %errorlevel%"]
        with open(os.path.join(self.programs, "run.cmd"), "w", encoding="ascii",
                  newline="\r\n") as batch:
            batch.write("\n".join(steps) + "\n")
        return self.run(["cmd", "/c", "%s:\\run.cmd" % PROGRAM_DRIVE], tz=tz, stdout=stdout)

    def helper(self, *arguments):
        return self.run(["%s:\\wine_helper.exe" % PROGRAM_DRIVE] + list(arguments))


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
    _, error = child.communicate(timeout=WINE_SECONDS)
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


SPECIAL = {
    "locked_file": SpecialCase(case_locked_file, {DRIVE_D: LOCK_TREE}),
    "directory_link": SpecialCase(case_directory_link, {DRIVE_D: LINK_TREE}),
    "write_failures": SpecialCase(case_write_failures, {"C": WHOLE_RUN_TREE}),
    "crc_engines": SpecialCase(case_crc_engines),
}


# --- Running ------------------------------------------------------------------

def run_case(name, wine, options):
    case = CASES.get(name) or SPECIAL[name]
    drives = {DRIVE_D: case.tree} if isinstance(case, CrossCase) else case.drives
    try:
        if isinstance(case, CrossCase):
            return check_cross(wine, case, options.posix)
        build_drives(wine, case.drives)
        if isinstance(case, SpecialCase):
            return case.run(wine)
        if isinstance(case, GoldenCase):
            return check_golden(wine, case, options.golden)
        return check_lines(wine, case)
    finally:
        remove_trees(wine, drives)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--crc-check")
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
        wine = Wine(scratch, options.exe, options.helper, options.crc_check)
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
