#!/usr/bin/env python3
"""Checks that every file under src/ includes only its own room and the
rooms below it: app above scan, compare and cluster above engine above checksum and
report above platform.

    layering_test.py SOURCE_DIRECTORY

Exit status 0 when every include keeps to that order, 1 otherwise (each
offending include is printed with its file and line)."""

import pathlib
import re
import sys

RANK = {"app": 5, "scan": 4, "compare": 4, "cluster": 4, "engine": 3, "checksum": 2, "report": 2,
        "platform": 1}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def main():
    src = pathlib.Path(sys.argv[1]) / "src"
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".h", ".S"):
            continue
        room = path.relative_to(src).parts[0]
        if room not in RANK:
            faults.append(f"{path}: not in any room ({', '.join(RANK)})")
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m or "/" not in m.group(1):
                continue   # a file of the same folder, or a system header
            target = m.group(1).split("/")[0]
            if target not in RANK or RANK[target] > RANK[room]:
                faults.append(f"{path}:{number}: {room}/ includes {m.group(1)}")
    for fault in faults:
        print(fault)
    print(f"layering: {len(faults)} include(s) out of order")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
