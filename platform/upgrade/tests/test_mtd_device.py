"""The target's flash tool on a real MTD character device: Debian's Malta
kernel under qemu-system-mipsel boots the image's initramfs archive, loads
the kernel's RAM-backed MTD driver (mtdram, 512 KiB in 16 KiB erase blocks)
and runs the image's own /sbin/mtd on /dev/mtd0, where erasing is the
kernel's erase request, not a write of 0xff. (The router runner's flash is
files on a kernel without MTD; this is where the other path runs.)"""
import glob
import io
import os
import re
import subprocess
import mkinitramfs
import pytest

from fwtest.imagefiles import read

# Runs once the boot has settled, prints "mtd: STEP RESULT" lines, powers off.
SCRIPT = r"""#!/bin/sh
[ "$1" = boot ] || exit 0
(
	exec > /dev/console 2>&1
	sleep 2
	insmod /mtdram.ko total_size=512 erase_size=16 || echo "mtd: insmod failed"
	[ -c /dev/mtd0 ] || mknod /dev/mtd0 c 90 0
	N=$(cat /sys/class/mtd/mtd0/name)
	nonff() { dd if=/dev/mtd0 bs=1024 skip=$1 count=$2 2>/dev/null | tr -d '\377' | wc -c; }
	dd if=/dev/urandom of=/tmp/img bs=1024 count=100 2>/dev/null
	dd if=/dev/zero bs=1024 count=512 2>/dev/null | dd of=/dev/mtd0 2>/dev/null
	mtd -q write /tmp/img "$N"; echo "mtd: write $?"
	dd if=/dev/mtd0 bs=1024 count=100 2>/dev/null | cmp -s - /tmp/img; echo "mtd: written $?"
	echo "mtd: rest-of-block $(nonff 100 12)"
	echo settings > /tmp/keep
	mtd -q keep /tmp/keep "$N" 2>/dev/null; echo "mtd: keep-over-data $?"
	mtd -q erase "$N"; echo "mtd: erase $? $(nonff 0 512)"
	mtd -q -j /tmp/keep write /tmp/img "$N"; echo "mtd: write-keep $?"
	mtd -q take "$N" /tmp/taken; echo "mtd: take $? $(cat /tmp/taken) $(nonff 496 16)"
	head -c 600000 /dev/zero > /tmp/big
	mtd -q write /tmp/big "$N" 2>/dev/null; echo "mtd: too-big $?"
	dd if=/dev/mtd0 bs=1024 count=100 2>/dev/null | cmp -s - /tmp/img; echo "mtd: untouched $?"
	echo "mtd: end"
	reboot -f
) &
"""


def test_mtd_on_a_kernel_mtd_device(tmp_path):
    kernels = sorted(glob.glob("/boot/vmlinuz-*-4kc-malta"))
    if not kernels:
        pytest.fail("no Malta kernel in /boot (linux-image-4kc-malta:mipsel)")
    release = os.path.basename(kernels[-1])[len("vmlinuz-"):]
    module = "/lib/modules/%s/kernel/drivers/mtd/devices/mtdram.ko" % release
    buf = io.BytesIO()
    w = mkinitramfs.Writer(buf, 0)
    w.entry("etc/rc.d/S99zzmtdtest", 0o100755, SCRIPT.encode())
    with open(module, "rb") as f:
        w.entry("mtdram.ko", 0o100644, f.read())
    w.trailer()
    initrd = tmp_path / "initrd.cpio"
    initrd.write_bytes(read("initramfs.cpio") + buf.getvalue())
    out = subprocess.run(["qemu-system-mipsel", "-M", "malta", "-m", "256", "-nic", "none", "-vga", "none",
                          "-display", "none", "-monitor", "none", "-serial", "stdio", "-no-reboot",
                          "-kernel", kernels[-1], "-initrd", str(initrd), "-append", "console=ttyS0 panic=-1 quiet"],
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=170).stdout.decode(errors="replace")
    steps = dict(re.findall(r"^mtd: (\S+) ?(.*?)\r?$", out, re.M))
    assert "end" in steps, out[-3000:]
    assert steps["write"] == "0" and steps["written"] == "0"
    # the erase covers whole blocks: the rest of the image's last block is erased
    assert steps["rest-of-block"] == "0"
    # the end of the device holds data, not erased blocks: nothing kept there
    assert steps["keep-over-data"] == "1"
    assert steps["erase"] == "0 0"
    assert steps["write-keep"] == "0"
    assert steps["take"] == "0 settings 0", "copied out, then erased on the device"
    assert steps["too-big"] == "1" and steps["untouched"] == "0"
