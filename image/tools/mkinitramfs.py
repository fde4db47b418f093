#!/usr/bin/python3
"""Writes the initramfs archive of a root file system tree (cpio, newc format).

    mkinitramfs.py ROOT OUTPUT [--mtime SECONDS]

Layout: the directory dev and the console node first; then every entry of
ROOT in byte order of its path name (a directory always before what it
holds); then the platform's device nodes and dev/pts; then the trailer, and
zero bytes up to a multiple of 512. Owner and group are 0 throughout, and
device nodes come from this table, not from the build machine, so that the
archive can be built without privileges and is the same on every machine.
"""
import argparse
import os
import stat
import sys

S_IFDIR, S_IFREG, S_IFLNK, S_IFCHR = 0o040000, 0o100000, 0o120000, 0o020000

HEAD_NODES = [
    ("dev", S_IFDIR | 0o755, 0, 0),
    ("dev/console", S_IFCHR | 0o600, 5, 1),
]
TAIL_NODES = [
    ("dev/console", S_IFCHR | 0o600, 5, 1),
    ("dev/null", S_IFCHR | 0o666, 1, 3),
    ("dev/zero", S_IFCHR | 0o666, 1, 5),
    ("dev/tty", S_IFCHR | 0o666, 5, 0),
    ("dev/tty0", S_IFCHR | 0o660, 4, 0),
    ("dev/tty1", S_IFCHR | 0o660, 4, 1),
    ("dev/random", S_IFCHR | 0o666, 1, 8),
    ("dev/urandom", S_IFCHR | 0o666, 1, 9),
    ("dev/pts", S_IFDIR | 0o755, 0, 0),
]


class Writer:
    def __init__(self, out, mtime):
        self.out = out
        self.mtime = mtime
        self.ino = 721
        self.size = 0

    def _put(self, data):
        self.out.write(data)
        self.size += len(data)

    def _pad4(self):
        self._put(b"\0" * (-self.size % 4))

    def entry(self, name, mode, data=b"", rdev=(0, 0)):
        nlink = 2 if stat.S_ISDIR(mode) else 1
        name_bytes = name.encode() + b"\0"
        fields = [self.ino, mode, 0, 0, nlink, self.mtime, len(data), 0, 0,
                  rdev[0], rdev[1], len(name_bytes), 0]
        self.ino += 1
        self._put(b"070701" + b"".join(b"%08X" % f for f in fields))
        self._put(name_bytes)
        self._pad4()
        self._put(data)
        self._pad4()

    def node(self, name, mode, major, minor):
        self.entry(name, mode, rdev=(major, minor))

    def trailer(self):
        self.entry("TRAILER!!!", 0)
        self._put(b"\0" * (-self.size % 512))


def tree_entries(root):
    """(relative path, lstat) of every entry below root, in byte order of the paths."""
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            full = os.path.join(dirpath, n)
            found.append((os.fsencode(os.path.relpath(full, root)), full))
    found.sort(key=lambda e: e[0])
    return found


def write_archive(root, out, mtime):
    w = Writer(out, mtime)
    for name, mode, major, minor in HEAD_NODES:
        w.node(name, mode, major, minor)
    for rel, full in tree_entries(root):
        st = os.lstat(full)
        perm = stat.S_IMODE(st.st_mode)
        name = os.fsdecode(rel)
        if stat.S_ISDIR(st.st_mode):
            w.entry(name, S_IFDIR | perm)
        elif stat.S_ISLNK(st.st_mode):
            w.entry(name, S_IFLNK | 0o777, os.fsencode(os.readlink(full)))
        elif stat.S_ISREG(st.st_mode):
            with open(full, "rb") as f:
                w.entry(name, S_IFREG | perm, f.read())
        else:
            # Device nodes, fifos and sockets of the tree are not taken from
            # the build machine; the archive's own nodes are in the tables.
            raise SystemExit("mkinitramfs: %s: not a file, directory or link" % full)
    for name, mode, major, minor in TAIL_NODES:
        w.node(name, mode, major, minor)
    w.trailer()
    return w.size


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("root")
    ap.add_argument("output")
    ap.add_argument("--mtime", type=int, default=int(os.environ.get("SOURCE_DATE_EPOCH", "0")))
    args = ap.parse_args()
    if not os.path.isdir(args.root):
        sys.exit("mkinitramfs: %s: not a directory" % args.root)
    tmp = args.output + ".tmp"
    with open(tmp, "wb") as out:
        write_archive(args.root, out, args.mtime)
    os.replace(tmp, args.output)


if __name__ == "__main__":
    main()
