"""Firmware upgrade with the board's upgrade script: the image metadata must
name the board; the image goes to the partition "firmware", which is erased
as a whole first when the system runs from the RAM file system alone."""
import json
import os
import subprocess

import pytest


HERE = os.path.dirname(os.path.abspath(__file__))
ERASE = 0x10000
PART = 4 * ERASE




def with_metadata(payload, devices):
    meta = b"" if devices is None else json.dumps(
        {"metadata_version": "1.0", "supported_devices": devices,
         "version": {"dist": "Orvo", "version": "20.11.1"}}).encode()
    if devices is None:
        return payload
    return payload + meta + b"%08d" % len(meta) + b"FWMETA01"


def upgrade(tree, work, image, root_fs="rootfs", args=""):
    """Runs sysupgrade on IMAGE with a 'firmware' partition full of old data;
    returns (status, output, partition contents)."""
    proc = os.path.join(work, "proc")
    os.makedirs(proc, exist_ok=True)
    with open(os.path.join(proc, "mtd"), "w") as f:
        f.write('dev:    size   erasesize  name\n'
                'mtd0: 00030000 00010000 "RouterBoot"\n'
                'mtd1: 00010000 00010000 "config"\n'
                'mtd2: 00001000 00001000 "hard_config"\n'
                'mtd3: %08x %08x "firmware"\n' % (PART, ERASE))
    with open(os.path.join(proc, "mounts"), "w") as f:
        f.write("%s / %s rw 0 0\nproc /proc proc rw 0 0\ntmpfs /tmp tmpfs rw 0 0\n" % (root_fs, root_fs))
    flash = os.path.join(work, "mtd3")
    with open(flash, "wb") as f:
        f.write(b"\x55" * PART)
    os.makedirs(os.path.join(work, "qmi"), exist_ok=True)
    with open(os.path.join(work, "qmi", "image.bin"), "wb") as f:
        f.write(image)
    env = dict(os.environ, ROOT_PROC=proc, ROOT_DEV_FILES="mtd3=" + flash)
    p = subprocess.run([os.path.join(HERE, "board-root"), tree, work,
                        "mkdir -p /tmp/sysinfo && echo talvik,qt-58 > /tmp/sysinfo/board_name && "
                        "sysupgrade %s /tmp/qmi-sim/image.bin" % args],
                       capture_output=True, text=True, env=env, timeout=60)
    return p.returncode, p.stdout + p.stderr, open(flash, "rb").read()


PAYLOAD = bytes(range(256)) * 400  # 102400 bytes: two erase blocks


def test_image_for_the_board_is_written(tree, tmp_path):
    rc, out, flash = upgrade(tree, str(tmp_path), with_metadata(PAYLOAD, ["other,board", "talvik,qt-58"]))
    assert rc == 0, out
    # The image without its metadata, and the whole rest erased.
    assert flash[:len(PAYLOAD)] == PAYLOAD
    assert flash[len(PAYLOAD):] == b"\xff" * (PART - len(PAYLOAD))
    assert "Upgrade completed" in out


def test_flash_root_keeps_the_rest_of_the_partition(tree, tmp_path):
    rc, out, flash = upgrade(tree, str(tmp_path), with_metadata(PAYLOAD, ["talvik,qt-58"]), root_fs="ubifs")
    assert rc == 0, out
    assert flash[:len(PAYLOAD)] == PAYLOAD
    # Only the blocks the write covers are erased.
    assert flash[len(PAYLOAD):2 * ERASE] == b"\xff" * (2 * ERASE - len(PAYLOAD))
    assert flash[2 * ERASE:] == b"\x55" * (PART - 2 * ERASE)


@pytest.mark.parametrize("devices,message", [
    (None, "Image metadata not found"),
    (["talvik,qt-59"], "Device talvik,qt-58 not supported by this image"),
    ([], "Device talvik,qt-58 not supported by this image"),
])
def test_image_not_naming_the_board_is_refused(tree, tmp_path, devices, message):
    rc, out, flash = upgrade(tree, str(tmp_path), with_metadata(PAYLOAD, devices))
    assert rc != 0
    assert message in out and "Image check failed." in out
    assert flash == b"\x55" * PART


def test_check_only(tree, tmp_path):
    rc, out, flash = upgrade(tree, str(tmp_path), with_metadata(PAYLOAD, ["talvik,qt-58"]), args="-T")
    assert rc == 0, out
    assert flash == b"\x55" * PART


def test_image_too_big_is_not_written(tree, tmp_path):
    rc, out, flash = upgrade(tree, str(tmp_path), with_metadata(b"\x00" * (PART + 1), ["talvik,qt-58"]),
                             root_fs="ubifs")
    assert rc != 0
    assert "Image too big" in out
    assert flash == b"\x55" * PART
