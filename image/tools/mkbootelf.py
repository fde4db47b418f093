#!/usr/bin/python3
"""Wraps the loader image into the boot image: an executable 32-bit
little-endian MIPS ELF file with one loadable segment at the load address.

    mkbootelf.py LOADER_IMAGE BOOT_IMAGE

The raw loader image becomes the section .text at 0x80001000, entered at its
first byte (`startup`), with the data symbols _binary_loader_bin_start, _end
and _size as a linker gives raw binary input.
"""
import struct
import sys

LOAD = 0x80001000
SEG_OFF = 0x1000

ET_EXEC, EM_MIPS, EV_CURRENT = 2, 8, 1
PT_LOAD, PF_R, PF_X = 1, 4, 1
SHT_PROGBITS, SHT_SYMTAB, SHT_STRTAB = 1, 2, 3
SHF_ALLOC, SHF_EXECINSTR = 2, 4
STB_LOCAL, STB_GLOBAL, STT_NOTYPE, STT_SECTION = 0, 1, 0, 3
SHN_ABS = 0xFFF1
TEXT = 1  # section index of .text


def strtab(names):
    """A string table and the offset of each name in it."""
    data, offsets = b"\0", []
    for n in names:
        offsets.append(len(data))
        data += n.encode() + b"\0"
    return data, offsets


def pad4(buf):
    buf += b"\0" * (-len(buf) % 4)


def boot_elf(image):
    size = len(image)
    shstr, (n_symtab, n_strtab, n_shstrtab, n_text) = strtab([".symtab", ".strtab", ".shstrtab", ".text"])
    syms = ["startup", "_binary_loader_bin_size", "_binary_loader_bin_start", "_binary_loader_bin_end"]
    strs, (s_startup, s_size, s_start, s_end) = strtab(syms)

    def sym(name, value, info, shndx):
        return struct.pack("<IIIBBH", name, value, 0, info, 0, shndx)

    glob = (STB_GLOBAL << 4) | STT_NOTYPE
    symtab = b"".join([
        sym(0, 0, 0, 0),
        sym(0, LOAD, (STB_LOCAL << 4) | STT_SECTION, TEXT),
        sym(s_startup, LOAD, glob, TEXT),
        sym(s_size, size, glob, SHN_ABS),
        sym(s_start, LOAD, glob, TEXT),
        sym(s_end, LOAD + size, glob, TEXT),
    ])

    out = bytearray(SEG_OFF)
    out += image
    pad4(out)
    symtab_off = len(out)
    out += symtab
    strtab_off = len(out)
    out += strs
    shstrtab_off = len(out)
    out += shstr
    pad4(out)
    shoff = len(out)

    def shdr(name, typ, flags, addr, off, sz, link, info, align, entsize):
        return struct.pack("<10I", name, typ, flags, addr, off, sz, link, info, align, entsize)

    out += shdr(0, 0, 0, 0, 0, 0, 0, 0, 0, 0)
    out += shdr(n_text, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, LOAD, SEG_OFF, size, 0, 0, 1, 0)
    out += shdr(n_symtab, SHT_SYMTAB, 0, 0, symtab_off, len(symtab), 3, 2, 4, 16)
    out += shdr(n_strtab, SHT_STRTAB, 0, 0, strtab_off, len(strs), 0, 0, 1, 0)
    out += shdr(n_shstrtab, SHT_STRTAB, 0, 0, shstrtab_off, len(shstr), 0, 0, 1, 0)

    ident = b"\x7fELF" + bytes([1, 1, 1, 0, 0]) + bytes(7)
    out[0:52] = ident + struct.pack("<HHIIIIIHHHHHH", ET_EXEC, EM_MIPS, EV_CURRENT, LOAD, 52, shoff, 0,
                                    52, 32, 1, 40, 5, 4)
    out[52:84] = struct.pack("<8I", PT_LOAD, SEG_OFF, LOAD, LOAD, size, size, PF_R | PF_X, 0x1000)
    return bytes(out)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: mkbootelf.py LOADER_IMAGE BOOT_IMAGE")
    with open(sys.argv[1], "rb") as f:
        image = f.read()
    if not image:
        sys.exit("mkbootelf: empty loader image")
    with open(sys.argv[2] + ".tmp", "wb") as f:
        f.write(boot_elf(image))
    import os
    os.replace(sys.argv[2] + ".tmp", sys.argv[2])


if __name__ == "__main__":
    main()
