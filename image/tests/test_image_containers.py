"""The boot image of `make image` and every container nested in it, read
back with independent readers: pyelftools and readelf for the ELF wrapper,
liblzma for both streams, a newc reader of our own and GNU cpio for the
archive."""
import lzma
import os
import stat
import struct
import subprocess

import pytest
from elftools.elf.elffile import ELFFile

from fwtest.imagefiles import (LINK_BASE, LOAD, TARGET_BUILD, be32, elf_symbols, le32,
                               newc_entries, path, read)

BOOT = "qt-58-boot.elf"


@pytest.fixture(scope="module")
def boot():
    return read(BOOT)


@pytest.fixture(scope="module")
def loader_image():
    return read("loader/loader.bin")


@pytest.fixture(scope="module")
def kernel():
    return read("kernel.bin")


@pytest.fixture(scope="module")
def archive():
    return read("initramfs.cpio")


def align4(n):
    return n + (-n % 4)


def test_elf_header_and_program_header(boot, loader_image):
    size = len(loader_image)
    ident = boot[:16]
    assert ident == b"\x7fELF" + bytes([1, 1, 1, 0, 0]) + bytes(7)
    (e_type, e_machine, e_version, e_entry, e_phoff, e_shoff, e_flags, e_ehsize, e_phentsize, e_phnum,
     e_shentsize, e_shnum, e_shstrndx) = struct.unpack_from("<HHIIIIIHHHHHH", boot, 16)
    tail = 4096 + align4(size) + 96 + 81 + 33
    expected_shoff = align4(tail)
    assert (e_type, e_machine, e_version, e_entry, e_phoff, e_flags) == (2, 8, 1, LOAD, 52, 0)
    assert (e_ehsize, e_phentsize, e_phnum, e_shentsize, e_shnum, e_shstrndx) == (52, 32, 1, 40, 5, 4)
    assert e_shoff == expected_shoff
    assert len(boot) == expected_shoff + 5 * 40
    ph = struct.unpack_from("<8I", boot, 52)
    assert ph == (1, 0x1000, LOAD, LOAD, size, size, 5, 0x1000)
    assert not any(boot[84:0x1000])
    assert boot[0x1000:0x1000 + size] == loader_image
    assert not any(boot[0x1000 + size:align4(0x1000 + size)])
    with open(path(BOOT), "rb") as f:
        elf = ELFFile(f)
        assert elf.num_segments() == 1
        seg = elf.get_segment(0)
        assert seg["p_type"] == "PT_LOAD" and seg.data() == loader_image


def test_sections_and_string_tables(boot, loader_image):
    size = len(loader_image)
    with open(path(BOOT), "rb") as f:
        elf = ELFFile(f)
        rows = [(s.name, s["sh_type"], s["sh_flags"], s["sh_addr"], s["sh_size"], s["sh_link"], s["sh_info"],
                 s["sh_addralign"], s["sh_entsize"]) for s in elf.iter_sections()]
        offsets = [s["sh_offset"] for s in elf.iter_sections()]
        shstr = elf.get_section(4).data()
        strtab = elf.get_section(3).data()
    assert rows == [
        ("", "SHT_NULL", 0, 0, 0, 0, 0, 0, 0),
        (".text", "SHT_PROGBITS", 2 | 4, LOAD, size, 0, 0, 1, 0),
        (".symtab", "SHT_SYMTAB", 0, 0, 96, 3, 2, 4, 16),
        (".strtab", "SHT_STRTAB", 0, 0, 81, 0, 0, 1, 0),
        (".shstrtab", "SHT_STRTAB", 0, 0, 33, 0, 0, 1, 0),
    ]
    symtab_off = align4(0x1000 + size)
    assert offsets == [0, 0x1000, symtab_off, symtab_off + 96, symtab_off + 96 + 81]
    assert shstr == b"\0.symtab\0.strtab\0.shstrtab\0.text\0"
    assert strtab == b"\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end\0"
    # readelf, a second reader, agrees on the layout.
    out = subprocess.run(["readelf", "-S", "-W", path(BOOT)], capture_output=True, text=True, check=True).stdout
    assert ".text             PROGBITS        80001000 001000 %06x 00  AX  0   0  1" % size in out


def test_symbol_table(loader_image):
    size = len(loader_image)
    with open(path(BOOT), "rb") as f:
        syms = [(s.name, s["st_value"], s["st_size"], s["st_info"]["bind"], s["st_info"]["type"], s["st_other"]["visibility"],
                 s["st_shndx"]) for s in ELFFile(f).get_section_by_name(".symtab").iter_symbols()]
    assert syms == [
        ("", 0, 0, "STB_LOCAL", "STT_NOTYPE", "STV_DEFAULT", "SHN_UNDEF"),
        ("", LOAD, 0, "STB_LOCAL", "STT_SECTION", "STV_DEFAULT", 1),
        ("startup", LOAD, 0, "STB_GLOBAL", "STT_NOTYPE", "STV_DEFAULT", 1),
        ("_binary_loader_bin_size", size, 0, "STB_GLOBAL", "STT_NOTYPE", "STV_DEFAULT", "SHN_ABS"),
        ("_binary_loader_bin_start", LOAD, 0, "STB_GLOBAL", "STT_NOTYPE", "STV_DEFAULT", 1),
        ("_binary_loader_bin_end", LOAD + size, 0, "STB_GLOBAL", "STT_NOTYPE", "STV_DEFAULT", 1),
    ]


def test_loader_image_layout(loader_image):
    """Code, then messages, then the compressed kernel image from the next
    multiple of 4 to the very last byte; linked at the loader link base."""
    syms = elf_symbols(path("loader/loader.elf"))
    with open(path("loader/loader.elf"), "rb") as f:
        elf = ELFFile(f)
        text, rodata = elf.get_section_by_name(".text"), elf.get_section_by_name(".rodata")
        assert text["sh_addr"] == LINK_BASE == syms["startup"]
        assert rodata["sh_addr"] == text["sh_addr"] + text["sh_size"]
        rodata_end = rodata["sh_addr"] + rodata["sh_size"]
        messages = rodata.data()
    start, end = syms["__kernel_lzma_start"], syms["__kernel_lzma_end"]
    assert start == align4(rodata_end)
    assert end - LINK_BASE == len(loader_image)
    assert loader_image[start - LINK_BASE:] == read("kernel.bin.lzma")
    assert b"OpenWrt kernel loader for MIPS based SoC" in messages


def test_compressed_kernel_image(kernel):
    stream = read("kernel.bin.lzma")
    props, dict_size, size = stream[0], le32(stream, 1), struct.unpack_from("<Q", stream, 5)[0]
    assert (props, dict_size) == (0x6D, 0x00200000)
    assert size == len(kernel) and 1 <= size <= 0x1FFF000
    # The exact size: decoding stops there and every byte is used.
    d = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE)
    assert d.decompress(stream) == kernel
    assert d.eof and d.unused_data == b""
    # Size all ones: the same bytes, and no end marker behind them. (Without
    # a size, liblzma also decodes whatever symbols the range coder's final
    # flush bytes happen to spell, so a few bytes may follow the image.)
    d = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE)
    assert d.decompress(stream[:5] + b"\xff" * 8 + stream[13:])[:len(kernel)] == kernel
    assert not d.eof


def test_kernel_image_layout(kernel):
    syms = elf_symbols(path("vmlinux"))
    stream = read("initramfs.cpio.lzma")
    assert not any(kernel[:0x400])
    jump = le32(kernel, 0x400)
    assert jump >> 26 == 2  # j
    target = (LOAD & 0xF0000000) | ((jump & 0x03FFFFFF) << 2)
    assert LOAD + 0x404 < target < LOAD + len(kernel)
    start = syms["__initramfs_start"] - LOAD
    assert start % 4 == 0
    assert kernel[start:start + len(stream)] == stream
    end = start + len(stream)
    word = end + (-end % 8)
    assert syms["__initramfs_size"] - LOAD == word
    assert not any(kernel[end:word])
    assert le32(kernel, word) == len(stream)
    # The device tree is the last thing, at the kernel's data end, and fits
    # below its zero-initialised data.
    dtb_at = syms["_edata"] - LOAD
    dtb = kernel[dtb_at:]
    assert dtb == open(os.path.join(TARGET_BUILD, "image", "qt-58.dtb"), "rb").read()
    assert be32(dtb, 0) == 0xD00DFEED
    assert be32(dtb, 4) == len(kernel) - dtb_at
    assert (be32(dtb, 20), be32(dtb, 24)) == (17, 16)
    assert dtb[be32(dtb, 16):be32(dtb, 16) + 16] == bytes(16)  # empty reservation map
    assert be32(dtb, 4) < syms["__bss_start"] - syms["_edata"]
    assert syms["__appended_dtb"] == syms["_edata"]


def test_initramfs_stream(archive):
    stream = read("initramfs.cpio.lzma")
    assert stream[0] == 0x6D and le32(stream, 1) == 0x00100000 and stream[5:13] == b"\xff" * 8
    # The end marker comes exactly at the stream's length, not before.
    d = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE)
    assert d.decompress(stream) == archive
    assert d.eof and d.unused_data == b""
    d = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE)
    d.decompress(stream[:-1])
    assert not d.eof


HEAD = [("dev", stat.S_IFDIR | 0o755, (0, 0)), ("dev/console", stat.S_IFCHR | 0o600, (5, 1))]
TAIL = [("dev/console", stat.S_IFCHR | 0o600, (5, 1)), ("dev/null", stat.S_IFCHR | 0o666, (1, 3)),
        ("dev/zero", stat.S_IFCHR | 0o666, (1, 5)), ("dev/tty", stat.S_IFCHR | 0o666, (5, 0)),
        ("dev/tty0", stat.S_IFCHR | 0o660, (4, 0)), ("dev/tty1", stat.S_IFCHR | 0o660, (4, 1)),
        ("dev/random", stat.S_IFCHR | 0o666, (1, 8)), ("dev/urandom", stat.S_IFCHR | 0o666, (1, 9)),
        ("dev/pts", stat.S_IFDIR | 0o755, (0, 0))]


def test_archive_entries(archive):
    entries, end = newc_entries(archive)
    assert len(archive) % 512 == 0 and not any(archive[end:])
    assert [(e["name"], e["mode"], e["rdev"]) for e in entries[:2]] == HEAD
    assert [(e["name"], e["mode"], e["rdev"]) for e in entries[-9:]] == TAIL
    tree = entries[2:-9]
    names = [e["name"].encode() for e in tree]
    assert names == sorted(names)
    seen = set()
    for n in names:
        parent = n.rpartition(b"/")[0]
        assert not parent or parent in seen, n
        seen.add(n)
    assert all(e["uid"] == 0 and e["gid"] == 0 for e in entries)
    assert len({e["mtime"] for e in entries}) == 1
    top = {n for n in names if b"/" not in n}
    assert {b"bin", b"dev", b"etc", b"init", b"lib", b"mnt", b"overlay", b"proc", b"root", b"sbin", b"sys",
            b"tmp", b"usr", b"var", b"www"} <= top
    # GNU cpio, a second reader, lists the same entries.
    listed = subprocess.run(["cpio", "-t", "--quiet"], input=archive, capture_output=True, check=True).stdout
    assert listed.decode().split("\n")[:-1] == [e["name"] for e in entries]


def test_archive_matches_the_tree(archive):
    """Modes, link targets and contents are those of the assembled tree."""
    entries, _ = newc_entries(archive)
    root = path("rootfs")
    for e in entries[2:-9]:
        st = os.lstat(os.path.join(root, e["name"]))
        assert stat.S_IFMT(e["mode"]) == stat.S_IFMT(st.st_mode), e["name"]
        if stat.S_ISLNK(st.st_mode):
            assert e["data"] == os.fsencode(os.readlink(os.path.join(root, e["name"])))
        else:
            assert stat.S_IMODE(e["mode"]) == stat.S_IMODE(st.st_mode), e["name"]
        if stat.S_ISREG(st.st_mode):
            assert e["size"] == st.st_size, e["name"]
    by_name = {e["name"]: e for e in entries}
    init = by_name["init"]
    assert init["mode"] == stat.S_IFREG | 0o755
    assert b"INITRAMFS=1" in init["data"] and b"exec /sbin/init" in init["data"]
    assert init["data"].startswith(b"#!/bin/sh\n")
    # The programs are the target's: MIPS, 32-bit little-endian.
    for prog in ("bin/busybox", "sbin/procd"):
        head = by_name[prog]["data"][:20]
        assert head[:6] == b"\x7fELF\x01\x01" and struct.unpack_from("<H", head, 18)[0] == 8, prog
