"""The trees the DOS and Wine test runners build (tests/dos/run_dos.py,
tests/windows/run_wine.py): each a list of entries below a drive's root,
parents before what they hold."""

from dataclasses import dataclass


@dataclass
class Entry:
    path: str                 # below the drive's root, DOS style: T\S\B.TXT
    contents: bytes = None    # None for a directory
    written: str = "1997-10-13 09:05"   # modification time, UTC
    attributes: str = ""      # any of R, H, S


def directory(path, attributes=""):
    return Entry(path, None, attributes=attributes)


def file(path, contents, written="1997-10-13 09:05", attributes=""):
    return Entry(path, contents, written, attributes)


WHOLE_RUN_TREE = [
    directory("T"),
    file("T\\A.TXT", b"abc", "1997-10-13 09:05"),
    directory("T\\S"),
    file("T\\S\\B.TXT", b"123456789", "1997-10-14 13:07", "R"),
]

# Drive D of the two-drive run: D:\ is current there, SUB a subdirectory.
SECOND_DRIVE_TREE = [
    file("X.TXT", b"x on the root\r\n", "2001-02-03 04:05"),
    file("README", b"no extension", "2001-02-03 16:45"),
    directory("SUB"),
    file("SUB\\Y.TXT", b"y in SUB", "1999-12-31 23:58"),
    file("SUB\\Z.DAT", bytes(range(256)) * 9, "2000-01-01 00:00"),
]

# Two files named X.TXT, one in C:\WORK and one in C:\WORK\SUB, that differ
# in size, date and contents, so that a line mixing the two would show.
SLASH_TREE = [
    directory("WORK"),
    file("WORK\\X.TXT", b"X.TXT of WORK, 24 bytes\n", "2002-06-01 10:20"),
    directory("WORK\\SUB"),
    file("WORK\\SUB\\X.TXT", b"s", "2003-07-02 15:45"),
]

# Attribute letters, short and long names, times around noon and midnight,
# the first and last dates DOS can hold, an empty subdirectory, a hidden
# subdirectory and three levels, A listed before B.
ATTRIBUTE_TREE = [
    directory("TOP"),
    file("TOP\\PLAIN.TXT", b"plain", "1997-10-13 00:30"),
    file("TOP\\HIDDEN.TXT", b"hidden", "1997-10-13 12:00", "H"),
    file("TOP\\SYSTEM.SYS", b"system", "1997-10-13 12:59", "S"),
    file("TOP\\READONLY.TXT", b"read-only", "1997-10-13 23:59", "R"),
    file("TOP\\ALL3.BIN", b"\x00\x01\x02", "2107-12-31 23:58", "RHS"),
    file("TOP\\README", b"", "1980-01-01 00:00"),
    file("TOP\\X", b"one-letter name"),
    directory("TOP\\A"),
    file("TOP\\A\\IN_A.TXT", b"in A", "1998-06-15 08:00"),
    directory("TOP\\A\\C"),
    file("TOP\\A\\C\\IN_C.TXT", b"in A\\C", "1998-06-15 20:00"),
    directory("TOP\\B"),
    file("TOP\\B\\IN_B.TXT", b"in B", "1998-06-16 08:00"),
    directory("TOP\\EMPTY"),
    # Empty: DOSBox's FAT driver cannot open a path through a hidden
    # directory, which MS-DOS can.
    directory("TOP\\SECRET", "H"),
]

def ramp(length, step):
    """`length` bytes rising by `step`: a file whose every byte counts."""
    return bytes((i * step) & 0xFF for i in range(length))


# The cross-checks' tree, one row an entry: its path on FAT (names in upper
# case; None: not there) and under Windows (mixed-case and non-ASCII names;
# None: not there), then its contents (None: a directory), time and
# attributes. Sizes lie around the read and engine block sizes; nothing is
# hidden or a system file, which POSIX cannot show.
CROSS_ROWS = [
    ("CROSS", "Cross", None),
    ("CROSS\\A.TXT", "Cross\\a.txt", b"abc", "1997-10-13 09:05"),
    ("CROSS\\EMPTY.DAT", "Cross\\Empty.dat", b"", "1997-10-13 09:06"),
    (None, "Cross\\One.bin", b"\x00", "2001-01-01 00:00"),
    ("CROSS\\README", "Cross\\README", b"a name without an extension\r\n", "2020-02-29 12:00"),
    ("CROSS\\LOCKED.TXT", "Cross\\Locked.TXT", b"read-only file", "1997-10-14 13:07", "R"),
    ("CROSS\\B2047.BIN", None, ramp(2047, 7), "2003-03-03 03:03"),
    ("CROSS\\B2048.BIN", "Cross\\B2048.bin", ramp(2048, 11), "2004-04-04 16:04"),
    ("CROSS\\B2049.BIN", "Cross\\b2049.BIN", ramp(2049, 13), "2005-05-05 05:05"),
    ("CROSS\\BIG.BIN", None, bytes((i * i) & 0xFF for i in range(70001)), "2010-10-10 22:10"),
    (None, "Cross\\Big.bin", bytes((i * i) & 0xFF for i in range(70001)), "2010-07-10 22:10"),
    (None, "Cross\\Gr\u00fc\u00dfe.txt", "Gr\u00fc\u00dfe".encode(), "2015-08-01 10:00"),
    ("CROSS\\SUB", "Cross\\Sub", None),
    ("CROSS\\SUB\\B.TXT", "Cross\\Sub\\B.TXT", b"123456789", "1997-10-14 13:07", "R"),
    ("CROSS\\SUB\\DEEPER", "Cross\\Sub\\Deeper \u00c9", None),
    ("CROSS\\SUB\\DEEPER\\C.TXT", "Cross\\Sub\\Deeper \u00c9\\\u6587\u4ef6.txt", b"third level",
     "1999-09-09 09:09"),
    ("CROSS\\SUB\\NOTHING", "Cross\\Sub\\nothing", None),
    ("CROSS\\ZLAST", "Cross\\zLast", None),
    ("CROSS\\ZLAST\\Z.TXT", "Cross\\zLast\\Z.txt", b"last", "2107-12-31 23:58"),
]


def cross_tree(side):
    """The cross-checks' tree as the DOS runner (side 0) or the Wine runner
    (side 1) builds it."""
    return [Entry(row[side], *row[2:]) for row in CROSS_ROWS if row[side]]


DOS_CROSS_TREE = cross_tree(0)
WINDOWS_CROSS_TREE = cross_tree(1)


def deep_tree(levels):
    """DEEP\\L\\L\\...: one file on every level, `levels` levels below DEEP."""
    tree = [directory("DEEP")]
    path = "DEEP"
    for level in range(levels + 1):
        tree.append(file(path + "\\F.TXT", b"level %d" % level, "2000-01-01 %02d:00" % (level % 24)))
        if level < levels:
            path += "\\L"
            tree.append(directory(path))
    return tree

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
