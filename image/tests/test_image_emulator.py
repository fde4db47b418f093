"""The whole boot image in the loader's emulator harness: entered as the
resident boot loader enters it, the loader decodes the kernel image and
the stand-in kernel reports the device tree and archive it finds."""
import os
import subprocess
import sys

import pytest
from elftools.elf.elffile import ELFFile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from imagefiles import LOAD, TARGET_BUILD, TOP, be32, elf_symbols, le32, path, read  # noqa: E402

sys.path.insert(0, os.path.join(TOP, "sim", "loader"))
import loader_emu  # noqa: E402

ARGS = (0x12345678, 0x9ABCDEF0, 0x0BADF00D, 0xC0FFEE00)


def segment(file):
    with open(file, "rb") as f:
        return ELFFile(f).get_segment(0).data()


def report(console):
    """The stand-in kernel's lines, after the loader's start message."""
    at = console.index(b"standin kernel:")
    return console[at:].replace(b"\n\r", b"\n").decode().split("\n")


def run(image, loader_elf, args, before=None):
    emu = loader_emu.LoaderEmu(image, symbols=elf_symbols(loader_elf), args=args)
    if before:
        before(emu)
    return emu.run(watch_cache=False)


def test_boot_image_runs_to_the_standin_kernel():
    syms = elf_symbols(path("vmlinux"))
    dtb = read("kernel.bin")[syms["_edata"] - LOAD:]
    stream = read("initramfs.cpio.lzma")
    result = run(segment(path("qt-58-boot.elf")), path("loader/loader.elf"), ARGS)
    assert result.stop == "break"
    assert result.handoff["pc"] == LOAD
    assert [result.handoff[r] for r in ("a0", "a1", "a2", "a3")] == list(ARGS)
    head = loader_emu.wire("Decompressing kernel... done!\nStarting kernel at 80001000...\n\n")
    assert head in result.console
    lines = report(result.console)
    assert lines[0] == "standin kernel: a0=12345678 a1=9abcdef0 a2=0badf00d a3=c0ffee00"
    assert lines[1] == ('device tree: appended at %08x, total size %d, version 17, last compatible 16, '
                        'model "Talvik QT-58 Series"' % (syms["_edata"], len(dtb)))
    assert lines[2] == ("initramfs: stream at %08x, %d bytes, properties 6d, dictionary 00100000, "
                        "size ffffffffffffffff" % (syms["__initramfs_start"], len(stream)))
    assert lines[3] == 'initramfs: first entry "dev" mode 40755'
    assert lines[4] == "standin kernel: device tree ok, initramfs ok"
    # The decoded kernel image is the one the build made.
    kernel = read("kernel.bin")
    assert result.emu.read(LOAD, 0x1000) == kernel[:0x1000]
    assert result.emu.read(syms["_edata"], len(dtb)) == dtb


@pytest.fixture(scope="module")
def bare_kernel(tmp_path_factory):
    """The boot image rebuilt from the kernel's raw image without the
    appended device tree: the kernel must then take a1 when a0 is -2."""
    tmp = tmp_path_factory.mktemp("bare")
    syms = elf_symbols(path("vmlinux"))
    raw = read("kernel.bin")[:syms["_edata"] - LOAD]
    (tmp / "kernel.bin").write_bytes(raw)
    subprocess.run(["lzma_alone", "e", str(tmp / "kernel.bin"), str(tmp / "kernel.lzma"),
                    "-lc1", "-lp2", "-pb2", "-d21"], check=True, capture_output=True)
    cross = os.path.join(TARGET_BUILD, "loader-cross")
    subprocess.run(["sh", os.path.join(TOP, "loader", "link-loader.sh"), os.path.join(cross, "libloader.a"),
                    os.path.join(cross, "loader.ld"), str(tmp / "kernel.lzma"), str(tmp / "loader.elf"),
                    str(tmp / "loader.bin")], check=True)
    return (tmp / "loader.bin").read_bytes(), str(tmp / "loader.elf"), syms


@pytest.mark.parametrize("a0, found", [(0xFFFFFFFE, True), (0, False)])
def test_device_tree_from_a1_without_an_appended_one(bare_kernel, a0, found):
    image, elf, syms = bare_kernel
    dtb = open(os.path.join(TARGET_BUILD, "image", "qt-58.dtb"), "rb").read()
    where = 0x81800000

    def place(emu):
        emu.uc.mem_write(where, dtb)

    result = run(image, elf, (a0, where, 0, 0), before=place)
    assert result.stop == "break"
    lines = report(result.console)
    if found:
        assert lines[1].startswith("device tree: from a1 at %08x, total size %d," % (where, be32(dtb, 4)))
        assert lines[-2] == "standin kernel: device tree ok, initramfs ok"
    else:
        assert lines[1] == "device tree: none (nothing at %08x, a0=00000000)" % syms["_edata"]
        assert lines[-2] == "standin kernel: device tree missing, initramfs ok"
    assert le32(image, 0) == le32(read("loader/loader.bin"), 0)  # the same loader code
