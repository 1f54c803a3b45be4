#!/usr/bin/env python3
"""Runs FOLVANE.COM under DOSBox on FAT floppy images made with mtools.

    run_dos.py --com FOLVANE.COM --com-built 1 --posix folvane --golden DIR CASE

CASE is one of the names in CASES. A golden case builds its drives, sets the
current drive and directories from a DOS prompt, runs the program once per
command line and compares each report byte for byte with its golden file
(kept with LF line ends; DOS writes CR LF). A cross-check case builds one tree
both as a FAT image and as a folder of this machine, runs FOLVANE.COM and the
POSIX program on it and compares every report line but the directory headers.
A compare case saves FOLVANE.COM's report of a FAT image whose entries are
in no sorted order and compares it with folvane-compare against the same
files in two folders of this machine: one with the names as DOS shows them
(they must match), one with the names in lower case (one line: names differ
in case only; and a match when case is ignored).
The disk-full case sends the report to an image with room for only part of
it and expects that part and an exit status other than 0.

Exit status: 0 passed, 1 failed, 77 skipped (no DOSBox, no mtools, or no
FOLVANE.COM because the compiler cannot build it here).
"""

import argparse
import calendar
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from trees import (ATTRIBUTE_TREE, DOS_CROSS_TREE, SECOND_DRIVE_TREE, SLASH_TREE,  # noqa: E402
                   WHOLE_RUN_TREE, Entry, deep_tree)

SKIP = 77
TOOLS = ("dosbox", "mformat", "mmd", "mcopy", "mattrib")
DOSBOX_SECONDS = 60
# A listing line: name, size, date, time, attribute letters, CRC or ERROR.
LISTING_LINE = re.compile(
    r"^    \S.* \d\d-\d\d-\d{4}  [ 1]\d:\d\d[ap]  [S ][H ][R ]    ([0-9A-F]{8}|ERROR)$")


# --- Cases --------------------------------------------------------------------

@dataclass
class GoldenCase:
    drives: dict              # drive letter -> tree
    prompt: list              # DOS commands run before the program
    runs: list                # (command line, golden file)


@dataclass
class CrossCase:
    tree: list
    top: str                  # the directory named on the command line


@dataclass
class CompareCase:
    tree: list
    top: str


@dataclass
class DiskFullCase:
    tree: list
    prompt: list
    command_line: str
    golden: str               # the report that would have been written
    room: int                 # bytes free on the image for the report


CASES = {
    "whole_run": GoldenCase(
        {"C": WHOLE_RUN_TREE}, ["c:", "cd \\T"],
        [("*.txt", "whole_run.txt"),
         ('"*.txt"', "whole_run.txt"),
         ("*.txt /L", "whole_run_lower.txt"),
         ("/n *.txt", "whole_run_no_descent.txt")]),
    "usage": GoldenCase(
        {"C": WHOLE_RUN_TREE}, ["c:", "cd \\T"],
        [("", "usage.txt"),
         ("/?", "usage.txt"),
         ("/x a.txt", "usage_unrecognized.txt")]),
    "two_drives": GoldenCase(
        {"C": WHOLE_RUN_TREE, "D": SECOND_DRIVE_TREE}, ["d:", "cd \\", "c:", "cd \\T"],
        [("d:sub d:*.txt", "two_drives.txt")]),
    # DOS takes '/' as well as '\' between the names of a path.
    "slash_separators": GoldenCase(
        {"C": SLASH_TREE}, ["c:", "cd \\WORK"],
        [("/N sub/x.txt", "slash_separators.txt"),
         ("/N c:/work/sub/x.txt", "slash_separators.txt"),
         ("/N sub/", "slash_separators.txt")]),
    "attributes": GoldenCase(
        {"C": ATTRIBUTE_TREE}, ["c:", "cd \\"],
        [("top", "attributes.txt")]),
    "no_match": GoldenCase(
        {"C": WHOLE_RUN_TREE}, ["c:", "cd \\T"],
        [("*.zip", "no_match.txt"),
         ("\\nosuch\\*.* q:", "missing.txt")]),
    # The report goes to drive C, which has room for only part of it.
    "disk_full": DiskFullCase(WHOLE_RUN_TREE, ["c:", "cd \\T"], "*.txt", "whole_run.txt", 1024),
    "cross_check": CrossCase(DOS_CROSS_TREE, "CROSS"),
    # As deep as DOS's 64-byte paths allow: C:\DEEP\L\...\L\F.TXT, 63 characters.
    "deep_cross_check": CrossCase(deep_tree(25), "DEEP"),
    "compare_with_posix": CompareCase(DOS_CROSS_TREE, "CROSS"),
}


# --- Building -----------------------------------------------------------------

def unix_time(written):
    return calendar.timegm(time.strptime(written, "%Y-%m-%d %H:%M"))


def tool_environment():
    env = dict(os.environ)
    env.update(TZ="UTC", MTOOLS_NO_VFAT="1")
    return env


def run_tool(arguments):
    result = subprocess.run(arguments, env=tool_environment(), capture_output=True)
    if result.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(arguments),
                                              result.stderr.decode(errors="replace")))


def build_image(image, tree, staging):
    """A 1.44 MB FAT floppy holding `tree`, entries in the order given."""
    run_tool(["mformat", "-C", "-f", "1440", "-i", image, "::"])
    for number, entry in enumerate(tree):
        target = "::/" + entry.path.replace("\\", "/")
        if entry.contents is None:
            run_tool(["mmd", "-i", image, target])
        else:
            source = os.path.join(staging, "f%d" % number)
            with open(source, "wb") as f:
                f.write(entry.contents)
            stamp = unix_time(entry.written)
            os.utime(source, (stamp, stamp))
            run_tool(["mcopy", "-m", "-i", image, source, target])
        flags = ["+" + letter.lower() for letter in entry.attributes]
        if flags:
            run_tool(["mattrib", "-i", image] + flags + [target])


def build_folder(root, tree):
    """`tree` as files and directories of this machine; R clears write bits."""
    for entry in tree:
        path = os.path.join(root, *entry.path.split("\\"))
        if entry.contents is None:
            os.mkdir(path)
            continue
        with open(path, "wb") as f:
            f.write(entry.contents)
        stamp = unix_time(entry.written)
        os.utime(path, (stamp, stamp))
        if "R" in entry.attributes:
            os.chmod(path, 0o444)


# --- Running ------------------------------------------------------------------

def run_dosbox(work, com, drives, prompt, command_lines, report_drive=None):
    """Mounts each image in `drives` (letter -> image file), then `work` as
    the next letter, runs the prompt commands and FOLVANE.COM once per
    command line, its report redirected to the root of `work`, or of the
    image on `report_drive` when given. Returns [(report, exit status was 0)]."""
    host = chr(ord(max(drives)) + 1)
    reports = report_drive or host
    shutil.copy(com, os.path.join(work, "FOLVANE.COM"))
    lines = ["mount %s %s" % (host.lower(), work)]
    for letter, image in sorted(drives.items()):
        lines.append("imgmount %s %s -t floppy" % (letter.lower(), image))
    lines += prompt
    for number, command_line in enumerate(command_lines, 1):
        lines.append("%s:\\FOLVANE.COM %s > %s:\\OUT%d.TXT" % (host, command_line, reports, number))
        # DOSBox creates the file even when the condition fails: FAIL is the sign.
        lines.append("IF ERRORLEVEL 1 ECHO FAIL > %s:\\RC%d.TXT" % (host, number))
    lines.append("exit")

    config = os.path.join(work, "dosbox.conf")
    with open(config, "w") as f:
        f.write("[sdl]\nfullscreen=false\n[cpu]\ncycles=max\n[mixer]\nnosound=true\n"
                "[midi]\nmpu401=none\n[speaker]\npcspeaker=false\ntandy=off\n"
                "[autoexec]\n" + "\n".join(lines) + "\n")
    env = dict(os.environ)
    env.update(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=work)
    try:
        subprocess.run(["dosbox", "-conf", config], env=env, cwd=work,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=DOSBOX_SECONDS)
    except subprocess.TimeoutExpired:
        raise RuntimeError("DOSBox did not finish within %d seconds" % DOSBOX_SECONDS)

    results = []
    for number in range(1, len(command_lines) + 1):
        report_file = os.path.join(work, "OUT%d.TXT" % number)
        if report_drive:
            subprocess.run(["mcopy", "-n", "-i", drives[report_drive], "::/OUT%d.TXT" % number,
                            report_file], env=tool_environment(), capture_output=True)
        if not os.path.exists(report_file):
            raise RuntimeError("DOSBox wrote no report for run %d" % number)
        with open(report_file, "rb") as f:
            report = f.read()
        status_file = os.path.join(work, "RC%d.TXT" % number)
        if not os.path.exists(status_file):
            raise RuntimeError("DOSBox did not test the exit status of run %d" % number)
        with open(status_file, "rb") as f:
            succeeded = b"FAIL" not in f.read()
        results.append((report, succeeded))
    return results


def show_difference(expected, actual, what):
    print("%s differs from the expected report:" % what)
    for line in difflib.unified_diff(expected.decode("latin-1").splitlines(True),
                                     actual.decode("latin-1").splitlines(True),
                                     "expected", "FOLVANE.COM"):
        sys.stdout.write(line.replace("\r", "\\r"))


def check_golden(case, work, com, golden_dir):
    drives = {}
    for letter, tree in case.drives.items():
        drives[letter] = os.path.join(work, "DRIVE_%s.IMA" % letter)
        build_image(drives[letter], tree, work)
    host_folder = os.path.join(work, "host")
    os.mkdir(host_folder)
    command_lines = [command_line for command_line, _ in case.runs]
    results = run_dosbox(host_folder, com, drives, case.prompt, command_lines)

    failures = 0
    for (command_line, golden), (report, succeeded) in zip(case.runs, results):
        what = "FOLVANE %s" % command_line
        with open(os.path.join(golden_dir, golden), "rb") as f:
            expected = f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
        if report != expected:
            show_difference(expected, report, what)
            failures += 1
        if not succeeded:
            print("%s: exit status not 0" % what)
            failures += 1
        if report == expected and succeeded:
            print("%s: report matches %s" % (what, golden))
    return failures == 0


def free_bytes(image):
    listing = subprocess.run(["mdir", "-i", image, "::"], env=tool_environment(),
                             capture_output=True).stdout.decode()
    match = re.search(r"([\d ]+) bytes free", listing)
    if not match:
        raise RuntimeError("mdir shows no free space:\n" + listing)
    return int(match.group(1).replace(" ", ""))


def check_disk_full(case, work, com, golden_dir):
    image = os.path.join(work, "DRIVE_C.IMA")
    build_image(image, case.tree, work)
    filler = os.path.join(work, "filler")
    with open(filler, "wb") as f:
        f.write(bytes(free_bytes(image) - case.room))
    run_tool(["mcopy", "-i", image, filler, "::/FILLER.BIN"])
    if free_bytes(image) != case.room:
        raise RuntimeError("the image keeps %d bytes free, not %d" % (free_bytes(image), case.room))
    host_folder = os.path.join(work, "host")
    os.mkdir(host_folder)
    [(report, succeeded)] = run_dosbox(host_folder, com, {"C": image}, case.prompt,
                                       [case.command_line], report_drive="C")

    with open(os.path.join(golden_dir, case.golden), "rb") as f:
        whole = f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    print("FOLVANE %s > C:\\OUT1.TXT with %d bytes free: %d of %d bytes written, exit status %s"
          % (case.command_line, case.room, len(report), len(whole),
             "0" if succeeded else "not 0"))
    if succeeded:
        print("a report cut short by a full disk must not end with exit status 0")
    if not report or len(report) >= len(whole) or not whole.startswith(report):
        print("what was written is not the start of the report")
        return False
    return not succeeded


def without_headers(report_lines, header_start):
    """The report's lines from the first directory header on, headers left out,
    and the number of headers."""
    first = next(i for i, line in enumerate(report_lines) if line.startswith(header_start))
    kept = [line for line in report_lines[first:] if not line.startswith(header_start)]
    return kept, len(report_lines[first:]) - len(kept)


def check_cross(case, work, com, posix):
    image = os.path.join(work, "CROSS.IMA")
    # DOS lists in disk order, the POSIX program by name: build in name order.
    in_name_order = sorted(case.tree, key=lambda entry: entry.path.split("\\"))
    build_image(image, in_name_order, work)
    folder = os.path.join(work, "posix")
    os.mkdir(folder)
    build_folder(folder, case.tree)
    host_folder = os.path.join(work, "host")
    os.mkdir(host_folder)

    [(dos_report, succeeded)] = run_dosbox(host_folder, com, {"C": image}, ["c:", "cd \\"],
                                           ["C:\\" + case.top])
    posix_run = subprocess.run([posix, os.path.join(folder, case.top)], capture_output=True,
                               env=dict(os.environ, TZ="UTC"))
    if not succeeded or posix_run.returncode != 0:
        print("exit status not 0: FOLVANE.COM %s, folvane %d" % (succeeded, posix_run.returncode))
        return False

    text = dos_report.decode("latin-1")
    if "\n" in text.replace("\r\n", ""):
        print("FOLVANE.COM wrote a line end without CR")
        return False
    dos_lines, dos_headers = without_headers(text.split("\r\n"), "C:\\")
    posix_lines, posix_headers = without_headers(
        posix_run.stdout.decode("latin-1").split("\n"), os.path.realpath(folder) + "/")

    directories = sum(1 for entry in case.tree if entry.contents is None)
    files = sum(1 for entry in case.tree if entry.contents is not None)
    listed = sum(1 for line in dos_lines if LISTING_LINE.match(line))
    if dos_headers != directories or posix_headers != directories or listed != files:
        print("expected %d directory blocks and %d files; FOLVANE.COM gave %d blocks and %d "
              "files, folvane %d blocks" % (directories, files, dos_headers, listed, posix_headers))
        return False
    if dos_lines != posix_lines:
        print("FOLVANE.COM and folvane disagree (headers left out):")
        for line in difflib.unified_diff(posix_lines, dos_lines, "folvane", "FOLVANE.COM",
                                         lineterm=""):
            print(line)
        return False
    print("%d directories, %d files: every listing line, sum and identity value agrees"
          % (directories, files))
    return True


def lower_case(tree):
    return [Entry(e.path.lower(), e.contents, e.written, e.attributes) for e in tree]


def check_compare(case, work, com, compare):
    image = os.path.join(work, "CROSS.IMA")
    # Disk order, not sorted: the directories, then the files in reverse.
    build_image(image, [e for e in case.tree if e.contents is None]
                + [e for e in case.tree if e.contents is not None][::-1], work)
    host_folder = os.path.join(work, "host")
    os.mkdir(host_folder)
    [(dos_report, succeeded)] = run_dosbox(host_folder, com, {"C": image}, ["c:", "cd \\"],
                                           ["C:\\" + case.top])
    if not succeeded:
        print("FOLVANE.COM: exit status not 0")
        return False
    report = os.path.join(work, "DOS.TXT")
    with open(report, "wb") as f:
        f.write(dos_report)
    passed = True
    match = "The trees match"
    case_only = ("%d files: name case only, contents identical"
                 % sum(1 for e in case.tree if e.contents is not None))
    for name, tree, arguments, status, expected in (
            ("upper", case.tree, [], 0, match),
            ("lower", lower_case(case.tree), [], 1, case_only),
            ("lower", None, ["--ignore", "case"], 0, match)):
        folder = os.path.join(work, name)
        if tree is not None:
            os.mkdir(folder)
            build_folder(folder, tree)
        run = subprocess.run([compare] + arguments + [report, os.path.join(folder, case.top.lower()
                             if name == "lower" else case.top)], capture_output=True,
                             env=dict(os.environ, TZ="UTC"))
        out = run.stdout.decode("latin-1")
        differences = out.lstrip("\n").split("\n\n")[0].split("\n") if status else []
        if (run.returncode != status or expected not in out
                or (status and (len(differences) != 1 or not differences[0].startswith(expected)))):
            print("folvane-compare %s: status %d, expected %d and %r:\n%s%s"
                  % (" ".join(arguments + [name]), run.returncode, status, expected, out,
                     run.stderr.decode("latin-1")))
            passed = False
    if passed:
        print("the DOS report matches the same files on this machine")
    return passed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--com", required=True)
    parser.add_argument("--com-built", required=True)
    parser.add_argument("--posix")
    parser.add_argument("--compare")
    parser.add_argument("--golden", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    options = parser.parse_args()

    if options.com_built != "1":
        print("skipped: this compiler cannot build FOLVANE.COM")
        return SKIP
    missing = [tool for tool in TOOLS if not shutil.which(tool)]
    if missing:
        print("skipped: not installed: %s" % ", ".join(missing))
        return SKIP
    if not os.path.exists(options.com):
        print("FOLVANE.COM has not been built: %s" % options.com)
        return 1

    case = CASES[options.case]
    with tempfile.TemporaryDirectory(prefix="folvane-dos-") as work:
        try:
            if isinstance(case, GoldenCase):
                passed = check_golden(case, work, options.com, options.golden)
            elif isinstance(case, DiskFullCase):
                passed = check_disk_full(case, work, options.com, options.golden)
            elif isinstance(case, CompareCase):
                passed = check_compare(case, work, options.com, options.compare)
            else:
                passed = check_cross(case, work, options.com, options.posix)
        except RuntimeError as error:
            print(error)
            passed = False
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
