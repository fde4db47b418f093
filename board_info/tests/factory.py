"""Factory data blocks and runs of board_info in a private mount namespace:
a temporary folder's dev/ is mounted over /dev (holding mtd2 as a plain file,
or nothing) and its var/ over /var, so the program opens its fixed paths."""

import os
import subprocess

TOP = os.environ.get("FW_TOP", os.path.join(os.path.dirname(__file__), "..", ".."))
BIN = os.environ.get("FW_BIN", os.path.join(TOP, "build", "host", "bin"))
BOARD_INFO = os.path.join(BIN, "board_info")
IDENTITY = "orvo_board_info.json"

BLOCK = 4096


def factory_block(mac, serial=b"\0", version=b"\0", fill=0, size=BLOCK):
    """A partition image: the base address at 16, the serial number at 92
    and the board version at 148, each text written as given (with or
    without its NUL)."""
    b = bytearray([fill]) * size
    b[16:22] = mac
    if serial is not None:
        b[92:92 + len(serial)] = serial
    if version is not None:
        b[148:148 + len(version)] = version
    assert len(b) == size
    return bytes(b)


def prepare(root, mtd):
    """dev/ and var/ under root; mtd is the partition's bytes, None for no
    device, or "dir" for a device that cannot be read."""
    dev = root / "dev"
    var = root / "var"
    dev.mkdir()
    var.mkdir()
    if mtd == "dir":
        (dev / "mtd2").mkdir()
    elif mtd is not None:
        (dev / "mtd2").write_bytes(mtd)
    return var


def in_namespace(root, command, setup="", env=None):
    """Runs command (a list) with root's dev/ and var/ mounted over /dev and
    /var; setup is shell text run after the mounts."""
    script = ('set -e; mount --bind "$1/dev" /dev; mount --bind "$1/var" /var; '
              + setup + '\nshift; exec "$@"')
    return subprocess.run(["unshare", "-m", "--propagation", "private",
                           "sh", "-c", script, "sh", str(root)] + command,
                          capture_output=True, env=env, timeout=60)


def run_board_info(root, args=(), setup="", command=(BOARD_INFO,)):
    return in_namespace(root, list(command) + list(args), setup)


def identity_text(internal, serial, wan, version, lan):
    """The identity file's bytes; the texts (bytes) already escaped."""
    return (b'{ "mac_internal": "%s", "serial_number": "%s", "mac_wan": "%s", '
            b'"board_version": "%s", "mac_lan": "%s" }' % (internal, serial, wan, version, lan))
