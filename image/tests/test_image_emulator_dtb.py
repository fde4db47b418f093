"""The stand-in kernel in the loader's emulator harness without an appended
device tree: it takes a1 as the tree's address when a0 is -2, as the
board's kernel does, and has none otherwise."""
import os
import subprocess

import pytest

from emurun import report, run
from fwtest.imagefiles import LOAD, TARGET_BUILD, TOP, be32, elf_symbols, le32, path, read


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
