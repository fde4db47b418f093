#!/usr/bin/python3
"""Makes the kernel image: the raw memory image of a linked kernel with the
board description appended at the end of its data.

    mkkernelimage.py VMLINUX INITRAMFS_STREAM DTB OUTPUT

VMLINUX is any kernel for this board linked with INITRAMFS_STREAM built in,
as an ELF file with the symbols below; the checks refuse a kernel image the
board would not boot as intended:

    _text               0x80001000, the load address and entry
    __initramfs_start   the built-in stream, at a multiple of 4
    __initramfs_size    its length word, at the next multiple of 8 behind it
    _edata              end of the kernel's own data: the device tree goes here
    __bss_start         zero-initialised data; the device tree must end before
"""
import struct
import sys

from elftools.elf.elffile import ELFFile

LOAD = 0x80001000
FDT_MAGIC = 0xD00DFEED
SHF_ALLOC = 2


class Refused(Exception):
    pass


def symbols(elf):
    table = elf.get_section_by_name(".symtab")
    if table is None:
        raise Refused("no symbol table")
    return {s.name: s["st_value"] for s in table.iter_symbols() if s.name}


def raw_image(elf, end):
    """Bytes of every allocated section from the load address up to end."""
    out = bytearray(end - LOAD)
    for sec in elf.iter_sections():
        if not sec["sh_flags"] & SHF_ALLOC or sec["sh_type"] == "SHT_NOBITS" or sec["sh_size"] == 0:
            continue
        addr = sec["sh_addr"]
        if addr < LOAD or addr + sec["sh_size"] > end:
            raise Refused("section %s at %#x lies outside the image %#x..%#x" % (sec.name, addr, LOAD, end))
        out[addr - LOAD:addr - LOAD + sec["sh_size"]] = sec.data()
    return bytes(out)


def is_jump(word):
    op = word >> 26
    beq_zero_zero = (word >> 16) == 0x1000
    return op in (2, 3) or beq_zero_zero


def kernel_image(vmlinux, stream, dtb):
    elf = ELFFile(vmlinux)
    sym = symbols(elf)
    for name in ("_text", "__initramfs_start", "__initramfs_size", "_edata", "__bss_start"):
        if name not in sym:
            raise Refused("no symbol %s" % name)
    if sym["_text"] != LOAD or elf.header.e_entry != LOAD:
        raise Refused("not linked to start and be entered at %#x" % LOAD)
    raw = raw_image(elf, sym["_edata"])
    if any(raw[:0x400]):
        raise Refused("bytes 0 to 0x3ff are not all zero")
    if not is_jump(struct.unpack_from("<I", raw, 0x400)[0]):
        raise Refused("no jump at 0x400")

    start, word = sym["__initramfs_start"] - LOAD, sym["__initramfs_size"] - LOAD
    if start % 4 or word % 8 or word + 4 > len(raw):
        raise Refused("initramfs stream or length word misplaced")
    end = start + len(stream)
    if raw[start:end] != stream:
        raise Refused("the built-in stream is not the initramfs stream given")
    if word != end + (-end % 8) or any(raw[end:word]):
        raise Refused("the length word does not follow the stream's zero fill")
    if struct.unpack_from("<I", raw, word)[0] != len(stream):
        raise Refused("the length word does not hold the stream's length")

    if struct.unpack_from(">I", dtb, 0)[0] != FDT_MAGIC or struct.unpack_from(">I", dtb, 4)[0] != len(dtb):
        raise Refused("the device tree has no magic or its total size is not its length")
    if "__appended_dtb" in sym and sym["__appended_dtb"] != sym["_edata"]:
        raise Refused("the kernel looks for its device tree elsewhere than at _edata")
    room = sym["__bss_start"] - sym["_edata"]
    if len(dtb) >= room:
        raise Refused("the device tree (%d bytes) does not fit below the zero-initialised data (%d bytes)"
                      % (len(dtb), room))
    return raw + dtb


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: mkkernelimage.py VMLINUX INITRAMFS_STREAM DTB OUTPUT")
    with open(sys.argv[2], "rb") as f:
        stream = f.read()
    with open(sys.argv[3], "rb") as f:
        dtb = f.read()
    try:
        with open(sys.argv[1], "rb") as f:
            image = kernel_image(f, stream, dtb)
    except Refused as e:
        sys.exit("mkkernelimage: %s: %s" % (sys.argv[1], e))
    with open(sys.argv[4] + ".tmp", "wb") as f:
        f.write(image)
    import os
    os.replace(sys.argv[4] + ".tmp", sys.argv[4])


if __name__ == "__main__":
    main()
