"""The image build's own tools on small inputs: the archive writer's
layout and refusals, the kernel image step's checks, the ELF wrapper's
size figures."""
import os
import shutil
import stat
import struct
import subprocess

import mkbootelf
import pytest

from fwtest.imagefiles import LOAD, TARGET_BUILD, TOP, elf_symbols, newc_entries

TOOLS = os.path.join(TOP, "image", "tools")

PY = "/usr/bin/python3"


def tool(name, *args, check=True):
    return subprocess.run([PY, os.path.join(TOOLS, name), *map(str, args)], capture_output=True, text=True,
                          check=check)


def test_archive_layout_of_a_small_tree(tmp_path):
    root = tmp_path / "root"
    (root / "a" / "b").mkdir(parents=True)
    (root / "a-b").mkdir()
    (root / "a" / "b" / "secret").write_bytes(b"k")
    os.chmod(root / "a" / "b" / "secret", 0o600)
    (root / "a" / "run").write_bytes(b"#!/bin/sh\n")
    os.chmod(root / "a" / "run", 0o755)
    os.symlink("../outside/of/tree", root / "a" / "link")
    (root / "a" / "empty").write_bytes(b"")
    os.chmod(root / "a" / "empty", 0o644)
    tool("mkinitramfs.py", root, tmp_path / "out.cpio", "--mtime", 1234)
    data = (tmp_path / "out.cpio").read_bytes()
    entries, end = newc_entries(data)
    assert len(data) % 512 == 0 and not any(data[end:])
    names = [e["name"] for e in entries]
    # "a-b" sorts before "a/b" in byte order; every directory before its contents.
    assert names[2:-9] == ["a", "a-b", "a/b", "a/b/secret", "a/empty", "a/link", "a/run"]
    by = {e["name"]: e for e in entries[2:-9]}
    assert by["a/b/secret"]["mode"] == stat.S_IFREG | 0o600 and by["a/b/secret"]["data"] == b"k"
    assert by["a/run"]["mode"] == stat.S_IFREG | 0o755
    assert by["a/empty"]["size"] == 0
    # A link stays a link: its target is stored, never followed.
    assert stat.S_ISLNK(by["a/link"]["mode"]) and by["a/link"]["data"] == b"../outside/of/tree"
    assert all(e["mtime"] == 1234 and e["uid"] == 0 and e["gid"] == 0 for e in entries)
    assert len({e["ino"] for e in entries}) == len(entries)
    listed = subprocess.run(["cpio", "-tv", "--quiet"], input=data, capture_output=True, check=True).stdout.decode()
    assert "crw-------" in listed and "lrwxrwxrwx" in listed


def test_archive_refuses_special_files(tmp_path):
    root = tmp_path / "root"
    root.mkdir()
    os.mkfifo(root / "fifo")
    r = tool("mkinitramfs.py", root, tmp_path / "out.cpio", check=False)
    assert r.returncode != 0 and "not a file, directory or link" in r.stderr
    assert not (tmp_path / "out.cpio").exists()


def test_boot_image_size_figures():
    """A 7,043,209-byte loader image: section headers at 7,047,520, file of 7,047,720 bytes."""
    elf = mkbootelf.boot_elf(bytes(7043209))
    assert struct.unpack_from("<I", elf, 32)[0] == 7047520 and len(elf) == 7047720
    for size in (1, 2, 3, 4, 5):
        elf = mkbootelf.boot_elf(b"\x01" * size)
        shoff = struct.unpack_from("<I", elf, 32)[0]
        assert shoff % 4 == 0 and len(elf) == shoff + 200
        symtab_off = struct.unpack_from("<I", elf, shoff + 2 * 40 + 16)[0]
        assert symtab_off == 0x1000 + size + (-size % 4)


@pytest.fixture(scope="module")
def small_kernel(tmp_path_factory):
    """A stand-in kernel linked with a small stream, and that stream."""
    tmp = tmp_path_factory.mktemp("kernel")
    (tmp / "archive").write_bytes(b"070701" + bytes(2000))
    subprocess.run(["lzma_alone", "e", str(tmp / "archive"), str(tmp / "stream"), "-lc1", "-lp2", "-pb2", "-d20",
                    "-eos"], check=True, capture_output=True)
    subprocess.run([os.path.join(TOP, "image", "kernel", "link-kernel.sh"), os.path.join(TARGET_BUILD, "image",
                    "kernel"), str(tmp / "stream"), str(tmp / "vmlinux")], check=True)
    shutil.copy(os.path.join(TARGET_BUILD, "image", "qt-58.dtb"), tmp / "board.dtb")
    return tmp


def fake_dtb(total, stated=None):
    return struct.pack(">II", 0xD00DFEED, total if stated is None else stated) + bytes(total - 8)


def patched_vmlinux(src, dst, offset, word):
    """src with the word at offset of the kernel image replaced."""
    from elftools.elf.elffile import ELFFile
    data = bytearray(open(src, "rb").read())
    with open(src, "rb") as f:
        text = ELFFile(f).get_section_by_name(".text")
        at = text["sh_offset"] + offset - (text["sh_addr"] - LOAD)
    data[at:at + 4] = struct.pack("<I", word)
    open(dst, "wb").write(bytes(data))
    return dst


def test_kernel_image_is_raw_image_and_tree(small_kernel):
    k = small_kernel
    tool("mkkernelimage.py", k / "vmlinux", k / "stream", k / "board.dtb", k / "kernel.bin")
    image = (k / "kernel.bin").read_bytes()
    syms = elf_symbols(str(k / "vmlinux"))
    dtb = (k / "board.dtb").read_bytes()
    assert len(image) == syms["_edata"] - LOAD + len(dtb) and image.endswith(dtb)


@pytest.mark.parametrize("case, message", [
    ("tree too big", "does not fit below the zero-initialised data"),
    ("tree size field", "total size is not its length"),
    ("other stream", "not the initramfs stream given"),
    ("no jump", "no jump at 0x400"),
    ("not zero", "bytes 0 to 0x3ff are not all zero"),
])
def test_kernel_image_refusals(small_kernel, tmp_path, case, message):
    k = small_kernel
    vmlinux, stream, dtb = k / "vmlinux", k / "stream", k / "board.dtb"
    syms = elf_symbols(str(vmlinux))
    if case == "tree too big":
        dtb = tmp_path / "big.dtb"
        dtb.write_bytes(fake_dtb(syms["__bss_start"] - syms["_edata"]))
    elif case == "tree size field":
        dtb = tmp_path / "bad.dtb"
        dtb.write_bytes(fake_dtb(64, stated=60))
    elif case == "other stream":
        stream = tmp_path / "other"
        good = k.joinpath("stream").read_bytes()
        stream.write_bytes(good[:20] + bytes([good[20] ^ 0xFF]) + good[21:])
    elif case == "no jump":
        vmlinux = patched_vmlinux(vmlinux, tmp_path / "v", 0x400, 0)
    elif case == "not zero":
        vmlinux = patched_vmlinux(vmlinux, tmp_path / "v", 0x100, 1)
    r = tool("mkkernelimage.py", vmlinux, stream, dtb, tmp_path / "kernel.bin", check=False)
    assert r.returncode != 0 and message in r.stderr, r.stderr
    assert not (tmp_path / "kernel.bin").exists()
