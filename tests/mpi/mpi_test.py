#!/usr/bin/env python3
"""folvane-mpi against folvane on trees made here: the same report, byte
for byte, and the same status, for every number of ranks; a rank whose
reads fail shows ERROR on the lines of its files only; a rank killed in
the middle of a run ends it with a non-zero status and no run values.

    mpi_test.py FOLVANE FOLVANE_MPI FOLVANE_COMPARE FAULT_SHIM MPIRUN [CASE...]

Exit status 0 when every case passes, 1 otherwise (each failure printed)."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile

FOLVANE, FOLVANE_MPI, FOLVANE_COMPARE, SHIM, MPIRUN = sys.argv[1:6]
PIECE = 4 << 20          # a piece of a big file read by one rank (cluster/protocol.h)
HANG_LIMIT = 900         # seconds: a guard against a hang only
RANKS = (1, 2, 4, 8)
RUN_VALUES = b"\nCRC unique to the directory tree:  "   # the last run value's line
FAILURES = []


def fail(text):
    FAILURES.append(text)
    print("FAIL:", text)


def mpirun(ranks, arguments, env_extra=None, wrapper=None):
    command = [MPIRUN, "--oversubscribe", "-np", str(ranks)]
    if os.geteuid() == 0:
        command.append("--allow-run-as-root")
    env = dict(os.environ)
    for name, value in (env_extra or {}).items():
        env[name] = value
        command += ["-x", name]
    if wrapper:
        command.append(wrapper)
    command += [FOLVANE_MPI] + arguments
    return subprocess.run(command, capture_output=True, env=env, timeout=HANG_LIMIT)


def folvane(arguments, env_extra=None):
    env = dict(os.environ)
    env.update(env_extra or {})
    return subprocess.run([FOLVANE] + arguments, capture_output=True, env=env,
                          timeout=HANG_LIMIT)


def write(path, size, seed=0):
    with open(path, "wb") as f:
        block = bytes((seed + i * 7) & 0xFF for i in range(65536))
        left = size
        while left > 0:
            f.write(block[:min(left, len(block))])
            left -= len(block)


# --- Trees ---------------------------------------------------------------------------

def hostile_names(root):
    names = [b"plain.txt", b"with space", b" leading space", b"-dash", b"tab\tin",
             b"new\nline", b"ctrl\x01\x1f", b"latin1-\xe9\xff", "utf8-żółw".encode(),
             b"*star?", b"back\\slash", b"quote\"'", b"." + b"hidden", b"x" * 255,
             b"UPPER", b"upper", b"%s%n%d"]
    os.makedirs(root)
    for n, name in enumerate(names):
        write(os.path.join(root.encode(), name), 100 * n + 1, n)
    sub = os.path.join(root.encode(), b"dir \x02\xfe")
    os.makedirs(sub)
    write(os.path.join(sub, b"inner\x7f"), 3000, 9)


def deep_tree(root):
    # Deeper than a path may be for an open by path: those files are read
    # on rank 0, in the directory it holds. Made one level at a time.
    os.makedirs(root)
    fd = os.open(root, os.O_RDONLY)
    for level in range(180):
        name = "level-%03d-%s" % (level, "d" * 20)
        os.mkdir(name, dir_fd=fd)
        below = os.open(name, os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = below
        if level % 15 == 0:
            f = os.open("file", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
            os.write(f, bytes(range(256)) * (level + 1))
            os.close(f)
    os.close(fd)


def siblings(root):
    os.makedirs(root)
    for n in range(10000):
        with open(os.path.join(root, "s%05d" % n), "wb") as f:
            f.write(b"%d\n" % n)


def piece_sizes(root):
    os.makedirs(os.path.join(root, "sub"))
    sizes = [0, 1, PIECE - 1, PIECE, PIECE + 1, 2 * PIECE, 2 * PIECE + 1, 3 * PIECE - 7]
    for n, size in enumerate(sizes):
        write(os.path.join(root, "size-%d" % n), size, n)
    write(os.path.join(root, "sub", "after"), 10, 1)


def unreadable(root):
    os.makedirs(os.path.join(root, "closed"))
    os.makedirs(os.path.join(root, "open"))
    write(os.path.join(root, "open", "fine"), 40, 2)
    write(os.path.join(root, "closed", "inside"), 40, 3)
    write(os.path.join(root, "secret"), 40, 4)
    os.symlink("missing-target", os.path.join(root, "dangling"))
    os.symlink("missing-target", os.path.join(root, "open", "dangling2"))
    # Root reads them anyway; the dangling links are unreadable for everyone.
    os.chmod(os.path.join(root, "secret"), 0)
    os.chmod(os.path.join(root, "closed"), 0)


TREES = {"hostile": hostile_names, "deep": deep_tree, "siblings": siblings,
         "pieces": piece_sizes, "unreadable": unreadable}


# --- Cases -----------------------------------------------------------------------------

def same_reports(scratch):
    """Every tree, every number of ranks: folvane's bytes and status."""
    for name, make in TREES.items():
        root = os.path.join(scratch, name)
        make(root)
        for arguments in ([root], ["-L", "-N", root]):
            want = folvane(arguments)
            if RUN_VALUES not in want.stdout:
                fail("%s: folvane gave no whole report" % name)
            for ranks in RANKS:
                got = mpirun(ranks, arguments)
                if got.stdout != want.stdout:
                    fail("%s %s at %d ranks: the report differs from folvane's"
                         % (name, arguments[:-1], ranks))
                if got.returncode != want.returncode:
                    fail("%s at %d ranks: status %d, folvane's %d"
                         % (name, ranks, got.returncode, want.returncode))


def wrapper_script(scratch):
    """A wrapper that preloads the fault shim into rank FAULT_RANK alone."""
    path = os.path.join(scratch, "one-rank.sh")
    with open(path, "w") as f:
        f.write('#!/bin/sh\nif [ "$OMPI_COMM_WORLD_RANK" = "$FAULT_RANK" ]; then\n'
                '    export LD_PRELOAD="%s"\nfi\nexec "$@"\n' % SHIM)
    os.chmod(path, 0o755)
    return path


def faulted_tree(root):
    os.makedirs(os.path.join(root, "sub"))
    for n in range(60):
        where = root if n % 2 else os.path.join(root, "sub")
        name = ("bad-%02d" if n % 3 == 0 else "good-%02d") % n
        write(os.path.join(where, name), 1000 + n * 300 + (PIECE + 5 if n == 9 else 0), n)


def faulted_rank(scratch):
    """Reads failing on one rank: ERROR on the lines of its files only."""
    root = os.path.join(scratch, "faulted")
    faulted_tree(root)
    wrapper = wrapper_script(scratch)
    clean = folvane([root]).stdout
    faults = {"FOLVANE_EIO_MARKER": "bad-", "FOLVANE_IO_URING": "0"}
    everywhere = folvane([root], dict(faults, LD_PRELOAD=SHIM))
    # With one worker, every file is read on the faulted rank: the report
    # is folvane's with the fault on every rank.
    got = mpirun(2, [root], dict(faults, FAULT_RANK="1"), wrapper)
    if got.stdout != everywhere.stdout or got.returncode != everywhere.returncode:
        fail("faulted rank, 2 ranks: not folvane's report under the same fault")
    if everywhere.stdout.count(b"ERROR") != 20:
        fail("faulted rank: the fault shim did not fail the marked files")
    # With more, the marked files the faulted rank read show ERROR, the
    # others their CRC; nothing else differs but the values that add them.
    for ranks in (3, 4, 8):
        got = mpirun(ranks, [root], dict(faults, FAULT_RANK="1"), wrapper)
        errors = 0
        for mine, theirs, faulted in zip(got.stdout.split(b"\n"), clean.split(b"\n"),
                                         everywhere.stdout.split(b"\n")):
            if mine == theirs:
                continue
            if mine == faulted and b"bad-" in mine:
                errors += 1
            elif not (b"Total" in mine or b"CRC unique" in mine):
                fail("faulted rank, %d ranks: a line differs: %r" % (ranks, mine))
        if errors == 0:
            fail("faulted rank, %d ranks: the faulted rank showed no ERROR" % ranks)
        if got.returncode != 1:
            fail("faulted rank, %d ranks: status %d, not 1" % (ranks, got.returncode))


def killed_rank(scratch):
    """A rank killed in the middle of a run: a message, a non-zero status and
    no run values."""
    root = os.path.join(scratch, "victim")
    os.makedirs(root)
    for n in range(200):
        write(os.path.join(root, "f%03d" % n), 2000, n)
    wrapper = wrapper_script(scratch)
    for ranks in (2, 4):
        got = mpirun(ranks, [root], {"FOLVANE_KILL_MARKER": "victim", "FAULT_RANK": "1"},
                     wrapper)
        if got.returncode == 0:
            fail("killed rank, %d ranks: status 0" % ranks)
        if RUN_VALUES in got.stdout or b"\nTotal Files:" in got.stdout:
            fail("killed rank, %d ranks: run values were written" % ranks)
        if b"rank 1" not in got.stderr:
            fail("killed rank, %d ranks: no message names the lost rank: %r"
                 % (ranks, got.stderr[-400:]))


def compare_reads_it(scratch):
    """folvane-compare takes folvane-mpi's report for folvane's."""
    root = os.path.join(scratch, "compared")
    os.makedirs(os.path.join(root, "sub dir"))
    for n, name in enumerate(["plain.txt", "with space", "-dash", "latin1-\xe9", "UPPER",
                              "sub dir/inner", "sub dir/big"]):
        write(os.path.join(root, name), 300 * n + (PIECE + 3 if "big" in name else 1), n)
    mine = os.path.join(scratch, "mpi-report.txt")
    theirs = os.path.join(scratch, "folvane-report.txt")
    with open(mine, "wb") as f:
        f.write(mpirun(4, [root]).stdout)
    with open(theirs, "wb") as f:
        f.write(folvane([root]).stdout)
    for pair in ([mine, theirs], [mine, root]):
        got = subprocess.run([FOLVANE_COMPARE] + pair, capture_output=True, timeout=HANG_LIMIT)
        if got.returncode != 0:
            fail("folvane-compare %s: status %d: %r"
                 % (os.path.basename(pair[1]), got.returncode, got.stdout[-400:]))
    # And sees a change in it.
    write(os.path.join(root, "plain.txt"), 77, 5)
    got = subprocess.run([FOLVANE_COMPARE, mine, root], capture_output=True, timeout=HANG_LIMIT)
    if got.returncode == 0:
        fail("folvane-compare found no difference after a file changed")


def worker_listings(scratch):
    """Worker ranks list the directories the scan enters next: the report is
    folvane's; a directory changed after a worker listed it is listed again
    on rank 0. With FOLVANE_MPI_LISTINGS=0, no worker lists any."""
    wrapper = wrapper_script(scratch)
    root = os.path.join(scratch, "listed")
    for path in ("a/1", "a/2", "a/trigger", "c/1", "c/trigger", "d/1", "d/e/1", "f/1"):
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        write(os.path.join(root, path), 100 + len(path), len(path))
    want = folvane([root])
    for ranks in (2, 4):
        log = os.path.join(scratch, "directories-%d" % ranks)
        got = mpirun(ranks, [root], {"FOLVANE_DIRECTORY_LOG": log, "FAULT_RANK": "1"}, wrapper)
        if got.stdout != want.stdout or got.returncode != want.returncode:
            fail("worker listings, %d ranks: not folvane's report" % ranks)
        listed = open(log, "rb").read().split(b"\n") if os.path.exists(log) else []
        if not any(line.startswith(root.encode() + b"/") for line in listed):
            fail("worker listings, %d ranks: rank 1 listed no directory" % ranks)
    log = os.path.join(scratch, "directories-off")
    got = mpirun(2, [root], {"FOLVANE_DIRECTORY_LOG": log, "FAULT_RANK": "1",
                             "FOLVANE_MPI_LISTINGS": "0"}, wrapper)
    if got.stdout != want.stdout or (os.path.exists(log) and os.path.getsize(log) > 0):
        fail("FOLVANE_MPI_LISTINGS=0: not folvane's report, or rank 1 listed directories")
    # With one worker, it lists c while rank 0 takes a's listing, then reads
    # a/trigger, whose open moves c/trigger over it: c changed after its
    # listing, which rank 0 must not take.
    log = os.path.join(scratch, "directories-changed")
    faults = {"FOLVANE_DIRECTORY_LOG": log, "FAULT_RANK": "1", "FOLVANE_IO_URING": "0",
              "FOLVANE_REPLACE_MARKER": "/a/trigger",
              "FOLVANE_REPLACE_DIR": os.path.join(root, "c")}
    got = mpirun(2, [root], faults, wrapper)
    listed = open(log, "rb").read() if os.path.exists(log) else b""
    blocks = got.stdout.split(b"\n\n" + root.encode())
    c_block = [b for b in blocks if b.startswith(b"/c/\n")]
    if (root + "/c/").encode() + b"\n" not in listed:
        fail("changed listing: rank 1 did not list c, the case shows nothing")
    if len(c_block) != 1 or b"trigger" in c_block[0]:
        fail("changed listing: c's block is not c as it is now: %r" % c_block)
    if os.path.exists(os.path.join(root, "c", "trigger")):
        fail("changed listing: the fault shim did not move c/trigger")


# --- --summary ------------------------------------------------------------------------

SUMMARY_COLUMNS = b"      Files        Bytes  Files CRC  Tree CRC  Holds  Directory"
BLOCK_FIGURES = {b"    Files in the directory:": "files", b"    Bytes in the directory:": "bytes",
                 b"    Total CRC for the directory:": "crc"}
IDENTITY = b"    CRC unique to the directory:"


def number(text):
    return int(text.replace(b",", b""))


def run_values(report):
    """The run values: the report from its last "Total Files:" line on."""
    at = report.rfind(b"\nTotal Files:")
    return report[at:] if at >= 0 else None


def report_blocks(report):
    """Each directory block of a full report: (header, files, bytes, files
    CRC, identity CRC), read from its header, footer and identity line."""
    blocks, header, figures = [], None, {}
    for line in report.split(b"\n"):
        if line.startswith(b"/"):
            header, figures = line, {"files": 0, "bytes": 0, "crc": 0}
        for label, key in BLOCK_FIGURES.items():
            if line.startswith(label):
                figures[key] = (number(line[len(label):].strip()) if key != "crc"
                                else int(line[len(label):], 16))
        if line.startswith(IDENTITY):
            blocks.append((header, figures["files"], figures["bytes"], figures["crc"],
                           int(line[len(IDENTITY):], 16)))
    return blocks


def expected_summary(report, starts):
    """The summary's lines made from a full report's blocks: for each start
    directory in `starts` (one per argument, in order), its own files, then
    each directory directly under it with everything below."""
    lines, blocks, argument = [], report_blocks(report), -1
    for header, files, size, crc, identity in blocks:
        if argument + 1 < len(starts) and header == starts[argument + 1]:
            argument += 1
            lines.append([files, size, crc, identity, b"files", header])
            continue
        start = starts[argument]
        assert header.startswith(start), (header, start)
        top = start + header[len(start):].split(b"/")[0] + b"/"
        if lines[-1][4] != b"tree" or lines[-1][5] != top:
            lines.append([0, 0, 0, 0, b"tree", top])
        for i, value in enumerate((files, size, crc, identity)):
            lines[-1][i] += value
    for line in lines:
        line[0] %= 1 << 32
        line[2] %= 1 << 32
        line[3] %= 1 << 32
    return [tuple(line) for line in lines]


def summary_lines(output):
    """The summary's lines, parsed, or None where its column header is missing."""
    at = output.find(b"\n" + SUMMARY_COLUMNS + b"\n")
    if at < 0:
        return None
    lines = []
    for line in output[at + len(SUMMARY_COLUMNS) + 2:].split(b"\n"):
        if not line:
            break
        files, size, crc, identity, holds, directory = line.split(None, 5)
        lines.append((number(files), number(size), int(crc, 16), int(identity, 16), holds,
                      directory))
    return lines


def summary_trees(root):
    """A tree whose top directories hold files at several depths, an empty
    directory, a directory with no file, and a directory named with spaces."""
    for path, size in (("a/1", 10), ("a/b/2", 2000), ("a/b/c/3", PIECE + 1), ("d e/4", 0),
                       ("top", 5), ("z/y/x/w", 77)):
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        write(os.path.join(root, path), size, size % 251)
    os.makedirs(os.path.join(root, "empty"))
    os.makedirs(os.path.join(root, "only dirs", "below"))


def summary(scratch):
    """--summary: the run values of folvane's report byte for byte, the lines
    by top directory as the full report's blocks add up, folvane's status,
    and no line per file."""
    roots = {}
    for name, make in (("nested", summary_trees), ("hostile", hostile_names),
                       ("unreadable", unreadable), ("deep", deep_tree)):
        roots[name] = os.path.join(scratch, name)
        make(roots[name])
    nested = roots["nested"]
    runs = [[roots["nested"]], ["-L", roots["hostile"]], [roots["unreadable"]], [roots["deep"]],
            ["-N", nested, nested], [os.path.join(nested, "a"), nested],
            [os.path.join(nested, "*3")]]
    for arguments in runs:
        want = folvane(arguments)
        starts = [os.path.dirname(os.path.realpath(os.path.join(a, "x"))).encode() + b"/"
                  if not a.endswith("*3") else os.path.realpath(nested).encode() + b"/"
                  for a in arguments if not a.startswith("-")]
        lines = expected_summary(want.stdout, starts)
        banner = want.stdout[:want.stdout.find(b"\n\n/")]
        for ranks in (1, 2, 4):
            label = "summary of %s at %d ranks" % ([os.path.basename(a) for a in arguments],
                                                   ranks)
            # --summary stands anywhere before "--": here after the first argument.
            got = mpirun(ranks, arguments[:1] + ["--summary"] + arguments[1:])
            if run_values(got.stdout) is None or run_values(got.stdout) != run_values(want.stdout):
                fail("%s: the run values differ from folvane's: %r" % (label, got.stdout[-300:]))
            if got.returncode != want.returncode:
                fail("%s: status %d, folvane's %d" % (label, got.returncode, want.returncode))
            if summary_lines(got.stdout) != lines:
                fail("%s: the lines are not the report's blocks added up:\n%r\n%r"
                     % (label, summary_lines(got.stdout), lines))
            head, tail = banner + b"\n\n" + SUMMARY_COLUMNS + b"\n", run_values(want.stdout)
            middle = got.stdout[len(head):len(got.stdout) - len(tail or b"")]
            if (not got.stdout.startswith(head) or not got.stdout.endswith(tail or b"-")
                    or middle.count(b"\n") != len(lines) + 1):
                fail("%s: not the banner, the lines and the run values alone" % label)
    # The trees with entries not read make status 1 (and the deep one
    # blocks of directories not entered).
    for name in ("unreadable", "deep"):
        if folvane([roots[name]]).returncode != 1:
            fail("summary: the %s tree did not make folvane's status 1" % name)
    if b"Directory cannot be read." not in folvane([roots["deep"]]).stdout:
        fail("summary: the deep tree has no directory that cannot be read")


CASES = {"same_reports": same_reports, "faulted_rank": faulted_rank,
         "killed_rank": killed_rank, "compare_reads_it": compare_reads_it,
         "worker_listings": worker_listings, "summary": summary}


def main():
    chosen = sys.argv[6:] or list(CASES)
    for name in chosen:
        scratch = tempfile.mkdtemp(prefix="folvane-mpi-")
        try:
            print("case", name, flush=True)
            CASES[name](scratch)
        finally:
            for dirpath, dirnames, _ in os.walk(scratch):
                for d in dirnames:
                    p = os.path.join(dirpath, d)
                    if not os.path.islink(p) and len(p) < 4000:
                        os.chmod(p, 0o755)   # the unreadable tree's directories
            shutil.rmtree(scratch, ignore_errors=True)
    print("%d failure(s)" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
