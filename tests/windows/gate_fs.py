#!/usr/bin/python3
"""A small file system in memory, mounted with FUSE, whose tree changes at a
chosen moment of a run: when a chosen file is first read. So a test can
change a tree while folvane.exe walks it at exactly the point it wants
(between the listing of a directory and the opening of its entries), with
no timing involved. It also holds what a Linux folder cannot: times before
1601.

    gate_fs.py MOUNTPOINT LAYOUT.json

LAYOUT.json: {"entries": [ENTRY, ...], "gate": PATH, "changes": [CHANGE, ...]}
ENTRY: {"path": "a/b.txt", "contents": "text"} (a file), {"path": "a"} (a
directory), {"path": "l", "link": "/target"} (a symbolic link); an entry may
carry "mtime" (seconds since 1970, negative before). When the file at PATH
("gate") is first read, every CHANGE is made: {"remove": PATH} or an ENTRY,
which replaces what was at its path. With "hold": FILE (a path of this
machine), reads of the gate wait until FILE exists (for at most two
minutes), so that a test can look at a run held there. Runs in the foreground until it is
unmounted (fusermount3 -u MOUNTPOINT).

Needs the fusepy module of the system's Python (python3-fusepy) and the
right to mount with FUSE.
"""

import errno
import json
import os
import stat
import sys
import threading
import time

from fusepy import FUSE, FuseOSError, Operations

WRITTEN = 946684800   # 2000-01-01 00:00 UTC, where an entry says nothing


class GateFs(Operations):
    def __init__(self, layout):
        self.guard = threading.Lock()
        self.next_inode = 100
        self.nodes = {"": self.node({"path": ""})}
        for entry in layout["entries"]:
            self.put(entry)
        self.gate = layout.get("gate", "").strip("/")
        self.changes = layout.get("changes", [])
        self.hold = layout.get("hold")

    def node(self, entry):
        self.next_inode += 1
        return dict(entry, inode=self.next_inode)

    def put(self, entry):
        path = entry["path"].strip("/")
        self.nodes[path] = self.node(entry)

    def remove(self, path):
        path = path.strip("/")
        for name in [n for n in self.nodes if n == path or n.startswith(path + "/")]:
            del self.nodes[name]

    def find(self, path):
        node = self.nodes.get(path.strip("/"))
        if node is None:
            raise FuseOSError(errno.ENOENT)
        return node

    def getattr(self, path, fh=None):
        with self.guard:
            node = self.find(path)
        when = node.get("mtime", WRITTEN)
        common = dict(st_ino=node["inode"], st_mtime=when, st_atime=when, st_ctime=when,
                      st_uid=0, st_gid=0)
        if "link" in node:
            return dict(common, st_mode=stat.S_IFLNK | 0o777, st_nlink=1,
                        st_size=len(node["link"]))
        if "contents" in node:
            return dict(common, st_mode=stat.S_IFREG | 0o644, st_nlink=1,
                        st_size=len(node["contents"].encode("utf-8", "surrogateescape")))
        return dict(common, st_mode=stat.S_IFDIR | 0o755, st_nlink=2)

    def readdir(self, path, fh):
        with self.guard:
            self.find(path)
            prefix = path.strip("/")
            prefix = prefix + "/" if prefix else ""
            names = [n[len(prefix):] for n in self.nodes
                     if n and n.startswith(prefix) and "/" not in n[len(prefix):]]
        return [".", ".."] + names

    def readlink(self, path):
        with self.guard:
            return self.find(path)["link"]

    def open(self, path, flags):
        with self.guard:
            self.find(path)
        return 0

    def read(self, path, size, offset, fh):
        if self.hold and path.strip("/") == self.gate:
            for _ in range(1200):
                if os.path.exists(self.hold):
                    break
                time.sleep(0.1)
        with self.guard:
            node = self.find(path)
            data = node["contents"].encode("utf-8", "surrogateescape")
            if path.strip("/") == self.gate and self.changes:
                changes, self.changes = self.changes, []
                for change in changes:
                    if "remove" in change:
                        self.remove(change["remove"])
                    else:
                        self.remove(change["path"])
                        self.put(change)
        return data[offset:offset + size]


def main():
    mountpoint, layout_file = sys.argv[1:3]
    with open(layout_file) as f:
        layout = json.load(f)
    # Nothing cached by the kernel: every look-up sees the tree as it is.
    FUSE(GateFs(layout), mountpoint, foreground=True, use_ino=True, entry_timeout=0,
         attr_timeout=0, negative_timeout=0, direct_io=True)


if __name__ == "__main__":
    main()
