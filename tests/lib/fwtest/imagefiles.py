"""Where the boot image's tests (image/tests, platform/upgrade/tests) find
the built image and the tools, and a small newc reader of their own
(independent of the archive writer)."""
import os
import struct

from fwtest import TOP

IMAGE = os.environ.get("FW_IMAGE", os.path.join(TOP, "build", "image"))
TARGET_BUILD = os.environ.get("FW_TARGET_BUILD_DIR", os.path.join(TOP, "build", "mipsel"))
LOAD = 0x80001000
LINK_BASE = 0x82000000


def path(name):
    return os.path.join(IMAGE, name)


def read(name):
    if not os.path.exists(path(name)):
        raise FileNotFoundError("%s: not built (make image)" % path(name))
    with open(path(name), "rb") as f:
        return f.read()


def elf_symbols(file):
    from elftools.elf.elffile import ELFFile
    with open(file, "rb") as f:
        table = ELFFile(f).get_section_by_name(".symtab")
        return {s.name: s["st_value"] for s in table.iter_symbols() if s.name}


def newc_entries(data):
    """Every entry up to the trailer as a dict, and the offset behind the trailer."""
    entries, off = [], 0
    while True:
        magic = data[off:off + 6]
        assert magic == b"070701", "bad magic at %d: %r" % (off, magic)
        f = [int(data[off + 6 + 8 * i: off + 14 + 8 * i], 16) for i in range(13)]
        namesize, filesize = f[11], f[6]
        name_at = off + 110
        name = data[name_at:name_at + namesize - 1].decode()
        assert data[name_at + namesize - 1] == 0
        assert name_at % 4 == 2  # headers start at a multiple of 4
        data_at = name_at + namesize
        data_at += -data_at % 4
        e = {"name": name, "ino": f[0], "mode": f[1], "uid": f[2], "gid": f[3], "nlink": f[4],
             "mtime": f[5], "size": filesize, "rdev": (f[9], f[10]), "check": f[12],
             "data": data[data_at:data_at + filesize], "data_at": data_at}
        off = data_at + filesize
        off += -off % 4
        if name == "TRAILER!!!":
            return entries, off
        entries.append(e)


def le32(data, off):
    return struct.unpack_from("<I", data, off)[0]


def be32(data, off):
    return struct.unpack_from(">I", data, off)[0]
