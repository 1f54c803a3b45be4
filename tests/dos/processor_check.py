#!/usr/bin/env python3
"""Checks that FOLVANE.COM tests the processor before it runs 386 code.

    processor_check.py --com FOLVANE.COM --com-built 1 --map FOLVANE.map

DOS jumps to the first byte of the image. Everything from there up to the
label processor_accepted (its address from the link map) must be 8086 code,
since it runs on whatever processor the machine has: no operand or address
size prefix, no FS or GS, no two-byte opcode and none of the opcodes the
80186 or 286 added. Every jump there must stay inside that code or go to
the label, and the code must print the refusal text that the image holds.

Exit status: 0 passed, 1 failed, 77 skipped (no FOLVANE.COM because the
compiler cannot build it here, or no objdump that disassembles 8086 code).
"""

import argparse
import re
import shutil
import subprocess
import sys

SKIP = 77
LOAD_ADDRESS = 0x100          # DOS loads a .COM image at offset 100h
REFUSAL = b"FOLVANE needs a 386 or later\r\n$"
PREFIXES_8086 = {0x26, 0x2E, 0x36, 0x3E, 0xF0, 0xF2, 0xF3}  # segments, lock, rep
# Opcodes an 8086 runs as something else or not at all: 0F (two-byte opcodes,
# 286 and later), 60-6F (80186: pusha, popa, bound, push and imul with an
# immediate, ins, outs; 286: arpl; 386: FS, GS and size prefixes), C0, C1,
# C8, C9 (80186: shifts by an immediate, enter, leave).
NOT_8086 = {0x0F, 0xC0, 0xC1, 0xC8, 0xC9} | set(range(0x60, 0x70))
# objdump: "  12:\tba 52 01             \tmov    $0x152,%dx"
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t(.*)$")
JUMP = re.compile(r"^(j\w+|loop\w*|call\w*)\s+0x([0-9a-f]+)$")


def symbol_address(map_file, name):
    with open(map_file) as f:
        for line in f:
            fields = line.split()
            if len(fields) == 2 and fields[1] == name:
                return int(fields[0], 16)
    raise RuntimeError("%s is not in %s" % (name, map_file))


def disassemble(objdump, com, stop):
    """[(offset, bytes, text)] of the image's first `stop` bytes, as 8086 code."""
    result = subprocess.run(
        [objdump, "-D", "-b", "binary", "-m", "i8086", "--insn-width=16",
         "--start-address=0", "--stop-address=%d" % stop, com],
        capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError("objdump failed: " + result.stderr)
    instructions = []
    for line in result.stdout.splitlines():
        match = INSTRUCTION.match(line)
        if match:
            code = bytes.fromhex(match.group(2).replace(" ", ""))
            instructions.append((int(match.group(1), 16), code, " ".join(match.group(3).split())))
    return instructions


def problems(instructions, stop, refusal_address):
    found = []
    expected_offset = 0
    loads_refusal = False
    for offset, code, text in instructions:
        where = "%04Xh %s (%s)" % (offset + LOAD_ADDRESS, text, code.hex(" "))
        if offset != expected_offset:
            found.append("%04Xh: the code does not run on from the instruction before"
                         % (offset + LOAD_ADDRESS))
        expected_offset = offset + len(code)
        opcode = next((byte for byte in code if byte not in PREFIXES_8086), None)
        if opcode is None or opcode in NOT_8086 or "(bad)" in text:
            found.append(where + ": not an 8086 instruction")
        jump = JUMP.match(text)
        if jump and int(jump.group(2), 16) > stop:
            found.append(where + ": jumps past processor_accepted")
        if code == bytes([0xBA]) + refusal_address.to_bytes(2, "little"):
            loads_refusal = True
    if expected_offset != stop:
        found.append("the last instruction ends at %04Xh, not at processor_accepted"
                     % (expected_offset + LOAD_ADDRESS))
    if not loads_refusal:
        found.append("no mov dx, %04Xh: the refusal text is not printed" % refusal_address)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--com", required=True)
    parser.add_argument("--com-built", required=True)
    parser.add_argument("--map", required=True)
    parser.add_argument("--objdump", default="objdump")
    options = parser.parse_args()

    if options.com_built != "1":
        print("skipped: this compiler cannot build FOLVANE.COM")
        return SKIP
    objdump = shutil.which(options.objdump)
    if not objdump:
        print("skipped: not installed: %s" % options.objdump)
        return SKIP
    help_text = subprocess.run([objdump, "--help"], capture_output=True, text=True).stdout
    if not re.search(r"supported architectures:.*\bi8086\b", help_text):
        print("skipped: %s cannot disassemble 8086 code" % objdump)
        return SKIP

    try:
        with open(options.com, "rb") as f:
            image = f.read()
        start = symbol_address(options.map, "_start")
        stop = symbol_address(options.map, "processor_accepted") - LOAD_ADDRESS
        if start != LOAD_ADDRESS:
            raise RuntimeError("_start is at %04Xh, not at the first byte" % start)
        if image.count(REFUSAL) != 1:
            raise RuntimeError("the image does not hold the refusal text once")
        refusal_address = image.index(REFUSAL) + LOAD_ADDRESS
        found = problems(disassemble(objdump, options.com, stop), stop, refusal_address)
    except (OSError, RuntimeError) as error:
        print(error)
        return 1
    for problem in found:
        print(problem)
    if not found:
        print("the first %d bytes are 8086 code up to processor_accepted at %04Xh"
              % (stop, stop + LOAD_ADDRESS))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
