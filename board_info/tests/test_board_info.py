"""board_info run for real against factory data blocks at /dev/mtd2, with the
identity file and standard output checked byte for byte."""

import os
import shutil
import stat

import pytest

from factory import (BLOCK, BOARD_INFO, IDENTITY, TOP, factory_block, identity_text,
                     prepare, run_board_info)

MIPSEL_BOARD_INFO = os.path.join(TOP, "build", "mipsel", "bin", "board_info")


def run_ok(tmp_path, mtd, **kw):
    var = prepare(tmp_path, mtd)
    r = run_board_info(tmp_path, **kw)
    assert r.returncode == 0, r.stderr
    assert r.stderr == b""
    assert os.listdir(var) == [IDENTITY], "a temporary file was left behind"
    return r.stdout, (var / IDENTITY).read_bytes()


def expected_stdout(internal, lan, wan, serial, version):
    return b"\n".join([internal, lan, wan, serial, version])


# base address, mac_internal, mac_lan, mac_wan
MACS = [
    ("0011223344fe", b"0011223344FE", b"0011223344FF", b"001122334500"),
    # The LAN address wraps in its last byte alone; the WAN address follows it.
    ("0011223344ff", b"0011223344FF", b"001122334400", b"001122334401"),
    # The WAN carry runs through all three low bytes, never into the maker's.
    ("aabbccfffffe", b"AABBCCFFFFFE", b"AABBCCFFFFFF", b"AABBCC000000"),
    ("0a0b0c0dfffe", b"0A0B0C0DFFFE", b"0A0B0C0DFFFF", b"0A0B0C0E0000"),
    ("0a0b0c00fffe", b"0A0B0C00FFFE", b"0A0B0C00FFFF", b"0A0B0C010000"),
    ("ffffffffffff", b"FFFFFFFFFFFF", b"FFFFFFFFFF00", b"FFFFFFFFFF01"),
    ("000000000000", b"000000000000", b"000000000001", b"000000000002"),
    ("abcdef123456", b"ABCDEF123456", b"ABCDEF123457", b"ABCDEF123458"),
]


@pytest.mark.parametrize("base,internal,lan,wan", MACS, ids=[m[0] for m in MACS])
def test_addresses(tmp_path, base, internal, lan, wan):
    out, text = run_ok(tmp_path, factory_block(bytes.fromhex(base), b"QT58-000123\0", b"1.2\0"))
    assert text == identity_text(internal, b"QT58-000123", wan, b"1.2", lan)
    assert out == expected_stdout(internal, lan, wan, b"QT58-000123", b"1.2")


S55 = b"S" * 55
S56 = b"T" * 56
V_END = b"v" * (BLOCK - 148)

# id, serial bytes, version bytes, fill, partition size,
# serial and version as printed, then as written in the file
TEXTS = [
    ("plain", b"QT58-000123\0", b"1.2\0", 0, BLOCK,
     b"QT58-000123", b"1.2", b"QT58-000123", b"1.2"),
    ("empty", b"\0junk", b"\0junk", 0x41, BLOCK, b"", b"", b"", b""),
    ("slash", b"SN/2021/07\0", b"rev/B\0", 0, BLOCK,
     b"SN/2021/07", b"rev/B", b"SN\\/2021\\/07", b"rev\\/B"),
    ("quote-backslash-control", b'a"b\\c\x01\td\0', b"\x7f\0", 0, BLOCK,
     b'a"b\\c\x01\td', b"\x7f", b'a\\"b\\\\c\\u0001\\td', b"\x7f"),
    # The longest serial number that ends before the board version.
    ("serial-at-limit", S55 + b"\0", b"2.0\0", 0, BLOCK, S55, b"2.0", S55, b"2.0"),
    # Without its NUL the serial number runs on into the board version.
    ("serial-without-nul", S56, b"2.0\0", 0, BLOCK, S56 + b"2.0", b"2.0", S56 + b"2.0", b"2.0"),
    # A text without a NUL stops at the end of the block.
    ("version-to-block-end", b"S1\0", V_END, 0, BLOCK, b"S1", V_END, b"S1", V_END),
    ("version-cut-at-block-end", b"S1\0", V_END, 0x42, 2 * BLOCK, b"S1", V_END, b"S1", V_END),
    # Erased flash: every byte FF, no NUL anywhere; bytes kept as stored.
    ("erased", None, None, 0xFF, BLOCK,
     b"\xff" * (BLOCK - 92), b"\xff" * (BLOCK - 148),
     b"\xff" * (BLOCK - 92), b"\xff" * (BLOCK - 148)),
]


@pytest.mark.parametrize("case", TEXTS, ids=[t[0] for t in TEXTS])
def test_texts(tmp_path, case):
    _, serial, version, fill, size, out_serial, out_version, file_serial, file_version = case
    mac = b"\xff" * 6 if fill == 0xFF else bytes.fromhex("0011223344fe")
    out, text = run_ok(tmp_path, factory_block(mac, serial, version, fill, size))
    internal, lan, wan = ((b"FFFFFFFFFFFF", b"FFFFFFFFFF00", b"FFFFFFFFFF01") if fill == 0xFF
                          else (b"0011223344FE", b"0011223344FF", b"001122334500"))
    assert text == identity_text(internal, file_serial, wan, file_version, lan)
    assert out == expected_stdout(internal, lan, wan, out_serial, out_version)


GOOD = factory_block(bytes.fromhex("0011223344fe"), b"QT58-1\0", b"1.0\0")
GOOD_TEXT = identity_text(b"0011223344FE", b"QT58-1", b"001122334500", b"1.0", b"0011223344FF")


def test_file_form(tmp_path):
    _, text = run_ok(tmp_path, GOOD)
    assert text.startswith(b"{ ") and text.endswith(b" }")
    assert b"\n" not in text
    mode = os.stat(tmp_path / "var" / IDENTITY).st_mode
    assert stat.S_ISREG(mode) and stat.S_IMODE(mode) == 0o644


def test_arguments_are_ignored(tmp_path):
    out, text = run_ok(tmp_path, GOOD, args=["--help", "x"])
    assert text == GOOD_TEXT
    assert out.startswith(b"0011223344FE\n")


def test_rerun_and_old_contents_leave_one_object(tmp_path):
    var = prepare(tmp_path, GOOD)
    (var / IDENTITY).write_bytes(b"x" * 10000)
    for _ in range(2):
        r = run_board_info(tmp_path)
        assert r.returncode == 0, r.stderr
        assert (var / IDENTITY).read_bytes() == GOOD_TEXT
    assert os.listdir(var) == [IDENTITY]


def test_link_at_the_file_name_is_replaced_not_followed(tmp_path):
    var = prepare(tmp_path, GOOD)
    victim = tmp_path / "victim"
    victim.write_bytes(b"keep")
    os.symlink(victim, var / IDENTITY)
    r = run_board_info(tmp_path)
    assert r.returncode == 0, r.stderr
    assert victim.read_bytes() == b"keep"
    assert not os.path.islink(var / IDENTITY)
    assert (var / IDENTITY).read_bytes() == GOOD_TEXT


# id, partition, message
READ_ERRORS = [
    ("missing-device", None, b"board_info: cannot open /dev/mtd2: No such file or directory\n"),
    ("empty-partition", b"", b"board_info: short read of /dev/mtd2: 0 of 4096 bytes\n"),
    ("short-partition", GOOD[:100], b"board_info: short read of /dev/mtd2: 100 of 4096 bytes\n"),
    ("one-byte-short", GOOD[:BLOCK - 1], b"board_info: short read of /dev/mtd2: 4095 of 4096 bytes\n"),
    ("unreadable-device", "dir", b"board_info: cannot read /dev/mtd2: Is a directory\n"),
]


@pytest.mark.parametrize("case", READ_ERRORS, ids=[c[0] for c in READ_ERRORS])
@pytest.mark.parametrize("earlier_file", [False, True], ids=["no-file", "earlier-file"])
def test_unreadable_factory_data_gives_no_identity(tmp_path, case, earlier_file):
    _, mtd, message = case
    var = prepare(tmp_path, mtd)
    if earlier_file:
        (var / IDENTITY).write_bytes(GOOD_TEXT)
    r = run_board_info(tmp_path)
    assert r.returncode == 1
    assert r.stderr == message
    assert r.stdout == b""
    # Nothing is written from the bytes that were not read; a file written
    # earlier in this boot stays as it was.
    if earlier_file:
        assert os.listdir(var) == [IDENTITY]
        assert (var / IDENTITY).read_bytes() == GOOD_TEXT
    else:
        assert os.listdir(var) == []


def test_file_that_cannot_be_replaced(tmp_path):
    var = prepare(tmp_path, GOOD)
    (var / IDENTITY).mkdir()
    r = run_board_info(tmp_path)
    assert r.returncode == 1
    assert r.stderr == b"board_info: cannot write /var/orvo_board_info.json: Is a directory\n"
    # The values were read and are printed; the temporary file is gone.
    assert r.stdout.startswith(b"0011223344FE\n")
    assert os.listdir(var) == [IDENTITY]


def test_read_only_var(tmp_path):
    var = prepare(tmp_path, GOOD)
    r = run_board_info(tmp_path, setup="mount -o remount,bind,ro /var")
    assert r.returncode == 1
    assert r.stderr == b"board_info: cannot write /var/orvo_board_info.json: Read-only file system\n"
    assert os.listdir(var) == []


@pytest.mark.skipif(shutil.which("qemu-mipsel-static") is None
                    or not os.path.exists(MIPSEL_BOARD_INFO),
                    reason="needs qemu-user-static and the target build")
@pytest.mark.parametrize("base,internal,lan,wan", [MACS[0], MACS[2]], ids=["fe", "fffffe"])
def test_target_program(tmp_path, base, internal, lan, wan):
    """The program built for the board gives the same bytes."""
    out, text = run_ok(tmp_path, factory_block(bytes.fromhex(base), b"SN/9\0", b"1.0\0"),
                       command=["qemu-mipsel-static", MIPSEL_BOARD_INFO])
    assert out == expected_stdout(internal, lan, wan, b"SN/9", b"1.0")
    assert text == identity_text(internal, b"SN\\/9", wan, b"1.0", lan)
