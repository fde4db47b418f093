"""Every way the loader refuses or fails: the console text up to the halt
line, then a stop for ever with no further output, and nothing decoded."""

import os
import random
import struct
import subprocess

import pytest

from conftest import CROSS, LINK_TOOL, banner, compress, standin_kernel
from loader_emu import KERNEL_LOAD_ADDRESS, LOADER_LINK_BASE, wire

PROPS_TEXT = wire("Incorrect LZMA stream properties!\n\nSystem halted!\n")
DATA_ERROR_TEXT = wire("Decompressing kernel... failed, data error!\n\nSystem halted!\n")


def halts_with(linked, text):
    emu = linked.emu(args=(9, 8, 7, 6))
    res = emu.run()
    assert res.stop == "halt", res.console
    assert res.console == banner() + text
    # An endless loop in place: a branch to itself and its delay slot,
    # nothing printed while it turns.
    assert res.loop == {"turns": 200, "instructions": 400, "output": 0}
    assert res.handoff is None
    assert res.uart.violations == []
    return emu, res


def relocation_ops(linked):
    return 2 * ((linked.symbols["_extent_end"] - LOADER_LINK_BASE) // 32)


@pytest.mark.parametrize("props", [225, 226, 255])
def test_refused_properties(small_loader, props):
    halts_with(small_loader.patched(0, bytes([props])), PROPS_TEXT)


@pytest.mark.parametrize("size", [0, 0x1FFF001, 0xFFFFFFFF, (5 << 32)])
def test_size_that_does_not_fit_is_refused_before_decoding(small_loader, size):
    linked = small_loader.patched(5, struct.pack("<Q", size))
    emu, res = halts_with(linked, DATA_ERROR_TEXT)
    # Nothing decoded or flushed: the first copy of the loader is untouched
    # and only the relocation's cache lines were touched.
    assert emu.read(KERNEL_LOAD_ADDRESS, len(linked.image)) == linked.image
    assert len(res.cache_ops) == relocation_ops(linked)


def test_cuts_anywhere_are_data_errors(tmp_path, linker):
    kernel = standin_kernel(extra=20000, seed=5)
    stream = compress(kernel, tmp_path)
    # Header only, inside the 5 bytes that start the range coder, in the
    # middle, and one byte short.
    for cut in (13, 14, 17, 18, len(stream) // 2, len(stream) - 1):
        halts_with(linker(stream[:cut]), DATA_ERROR_TEXT)


def test_size_beyond_the_stream_is_a_data_error(small_loader, small_kernel):
    # The stream ends before the output is complete.
    halts_with(small_loader.patched(5, struct.pack("<Q", len(small_kernel) + 4096)), DATA_ERROR_TEXT)


def test_corrupt_stream_is_a_data_error(tmp_path, linker):
    kernel = standin_kernel(extra=20000, seed=6)
    stream = bytearray(compress(kernel, tmp_path))
    rng = random.Random(7)
    # Noise behind a clean range-coder start: its first match reaches back
    # before the first output byte.
    stream[18:] = bytes(rng.getrandbits(8) for _ in range(len(stream) - 18))
    halts_with(linker(bytes(stream)), DATA_ERROR_TEXT)


def test_nonzero_first_range_coder_byte_is_a_data_error(small_loader):
    halts_with(small_loader.patched(13, b"\x01"), DATA_ERROR_TEXT)


def test_link_refuses_a_stream_shorter_than_its_header(tmp_path):
    (tmp_path / "short.lzma").write_bytes(b"\x6d" * 12)
    res = subprocess.run(["sh", LINK_TOOL, os.path.join(CROSS, "libloader.a"), os.path.join(CROSS, "loader.ld"),
                          str(tmp_path / "short.lzma"), str(tmp_path / "l.elf"), str(tmp_path / "l.bin")],
                         capture_output=True, text=True)
    assert res.returncode != 0
    assert "shorter than an LZMA-alone header" in res.stderr
    assert not (tmp_path / "l.bin").exists()
