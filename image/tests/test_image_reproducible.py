"""The same sources give the same bytes: two builds of the image into
different folders agree on every container."""
import os
import subprocess

from fwtest.imagefiles import TARGET_BUILD, TOP

OUTPUTS = ["initramfs.cpio", "initramfs.cpio.lzma", "vmlinux", "kernel.bin", "kernel.bin.lzma",
           "loader/loader.bin", "loader/loader.elf", "qt-58-boot.elf"]


def build(out):
    env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
    subprocess.run([os.path.join(TOP, "image", "build-image"), TARGET_BUILD, out], check=True, env=env,
                   capture_output=True)


def test_two_builds_give_the_same_bytes(tmp_path):
    first, second = str(tmp_path / "one"), str(tmp_path / "other" / "place")
    build(first)
    build(second)
    for name in OUTPUTS:
        with open(os.path.join(first, name), "rb") as a, open(os.path.join(second, name), "rb") as b:
            assert a.read() == b.read(), name
