"""Good boots of the loader in the emulator: console text, decoded image,
hand-off registers, start-up state and cache maintenance."""

import struct

import pytest

from conftest import banner, compress, standin_kernel
from loader_emu import KERNEL_LOAD_ADDRESS, LOADER_LINK_BASE, LSR_TEMT, wire

LINE = 32
BOOT_TEXT = wire("Decompressing kernel... done!\nStarting kernel at 80001000...\n\n")


def status_after_startup(status):
    return (status | 0x1000001F) ^ 0x1F


def lines(first, end):
    """(op, line) pairs of the write-back and invalidate loop over [first, end)."""
    ops = []
    for line in range(first & ~(LINE - 1), end, LINE):
        ops += [(0x15, line), (0x10, line)]
    return ops


def kernel_lines(size):
    last = (KERNEL_LOAD_ADDRESS + size - 1) & ~(LINE - 1)
    return lines(KERNEL_LOAD_ADDRESS, last + 1)


def polls_after_writes(uart):
    """For every character written: (busy reads, empty reads) before the next."""
    result = []
    for kind, _off, _size, value in uart.accesses:
        if kind == "w":
            result.append([0, 0])
        elif result:
            result[-1][0 if value & LSR_TEMT == 0 else 1] += 1
    return result


def check_standin(res, args):
    report = res.standin_report()
    assert report is not None, res.console
    assert [report["a%d" % i] for i in range(4)] == [a & 0xFFFFFFFF for a in args]
    assert report["base"] == KERNEL_LOAD_ADDRESS
    assert report["cause"] == 0 and report["watchlo"] == 0 and report["watchhi"] == 0
    assert report["compare"] == 0
    return report


@pytest.mark.parametrize("args", [(0x11111111, 0xFFFFFFFE, 0x80AB0000, 0xDEADBEEF),
                                  (0, 0, 0, 0),
                                  (0xFFFFFFFF, 0x00000001, 0x7FFFFFFF, 0x80000000)])
def test_good_boot_from_the_load_address(small_loader, small_kernel, args):
    sym = small_loader.symbols
    emu = small_loader.emu(args=args)
    # After start-up, writes go only to the output, the state and stack, and
    # the probability array (lc 1, lp 2: 7,990 counters).
    probs_end = sym["prob_workspace"] + 4 * (1846 + (768 << 3))
    res = emu.run(forbid_writes=[(0x80000000, KERNEL_LOAD_ADDRESS),
                                 (KERNEL_LOAD_ADDRESS + len(small_kernel), sym["_extent_end"]),
                                 (probs_end, 0x84000000)])
    assert res.bad_writes == []

    assert res.stop == "break"
    loader_text = banner() + BOOT_TEXT
    assert res.console.startswith(loader_text)
    assert res.console[len(loader_text):].startswith(b"standin kernel:")
    assert emu.read(KERNEL_LOAD_ADDRESS, len(small_kernel)) == small_kernel

    h = res.handoff
    assert h["pc"] == KERNEL_LOAD_ADDRESS
    assert [h["a0"], h["a1"], h["a2"], h["a3"]] == list(args)
    assert h["status"] == status_after_startup(0x0040FF17) == 0x1040FF00
    assert sym["_extent_end"] + 32 <= h["sp"] < sym["_stack_top"]
    report = check_standin(res, args)
    assert report["status"] == 0x1040FF00

    m = res.main_entry
    assert m["bss"] == b"\0" * 32, "the prefilled state words are cleared"
    assert m["sp"] == sym["_stack_top"] - 16
    assert [m["a0"], m["a1"], m["a2"], m["a3"]] == list(args)

    # Relocation over the linked extent, then the decoded range, nothing else.
    expected = lines(LOADER_LINK_BASE, sym["_extent_end"]) + kernel_lines(len(small_kernel))
    assert res.cache_ops == expected
    assert len(lines(LOADER_LINK_BASE, sym["_extent_end"])) // 2 == (sym["_extent_end"] - LOADER_LINK_BASE) // 32

    # Only THR writes and LSR reads, 32 bits wide, and every character of the
    # loader waits for an empty transmitter after it and before the next.
    assert res.uart.violations == []
    assert polls_after_writes(res.uart)[:len(loader_text)] == [[2, 2]] * len(loader_text)


def test_entry_at_the_link_base_skips_the_copy(small_loader, small_kernel):
    sym = small_loader.symbols
    args = (1, 2, 3, 4)
    emu = small_loader.emu(load=LOADER_LINK_BASE, args=args)
    res = emu.run()
    assert res.stop == "break"
    assert res.console.startswith(banner() + BOOT_TEXT)
    assert res.cache_ops == kernel_lines(len(small_kernel))
    assert res.main_entry["bss"] == b"\0" * 32
    assert res.main_entry["sp"] == sym["_stack_top"] - 16
    assert res.handoff["pc"] == KERNEL_LOAD_ADDRESS
    check_standin(res, args)
    assert emu.read(KERNEL_LOAD_ADDRESS, len(small_kernel)) == small_kernel


@pytest.mark.parametrize("size,count", [(32, 1), (33, 2), (1, 1), (64, 2), (65, 3)])
def test_cache_lines_follow_the_header_size(tmp_path, linker, size, count):
    kernel = bytes(range(256))[:size] if size <= 256 else None
    linked = linker(compress(kernel, tmp_path))
    emu = linked.emu()
    res = emu.run(stop_at_handoff=True)
    assert res.console == banner() + BOOT_TEXT
    assert emu.read(KERNEL_LOAD_ADDRESS, size) == kernel
    flush = res.cache_ops[-2 * count:]
    assert flush == kernel_lines(size) and len(flush) == 2 * count
    assert len(res.cache_ops) == 2 * count + 2 * ((linked.symbols["_extent_end"] - LOADER_LINK_BASE) // 32)


def boots_with(linked, kernel, flush_size=None):
    emu = linked.emu(args=(5, 6, 7, 8))
    res = emu.run()
    assert res.stop == "break", res.console
    assert res.console.startswith(banner() + BOOT_TEXT)
    assert emu.read(KERNEL_LOAD_ADDRESS, len(kernel)) == kernel
    check_standin(res, (5, 6, 7, 8))
    want = kernel_lines(flush_size or len(kernel))
    assert res.cache_ops[-len(want):] == want


@pytest.mark.parametrize("dict_size", [1, 4096, 0xFFFFFFFF, 0])
def test_dictionary_size_of_the_header_has_no_effect(tmp_path, linker, dict_size):
    # Matches reach back further than 4 KiB; a decoder that honoured the
    # header's dictionary size would call them errors.
    kernel = standin_kernel(extra=40 * 1024, seed=3)
    linked = linker(compress(kernel, tmp_path))
    boots_with(linked.patched(1, struct.pack("<I", dict_size)), kernel)


def test_only_the_low_half_of_the_size_counts(tmp_path, linker):
    kernel = standin_kernel(extra=5000)
    linked = linker(compress(kernel, tmp_path))
    boots_with(linked.patched(5, struct.pack("<Q", (1 << 32) + len(kernel))), kernel)


def test_end_marker_before_the_size_ends_decoding(tmp_path, linker):
    kernel = standin_kernel(extra=3000)
    stream = compress(kernel, tmp_path, eos=True)
    assert stream[5:13] == b"\xff" * 8
    stream = stream[:5] + struct.pack("<Q", len(kernel) + 1000) + stream[13:]
    # The flush still covers the size of the header.
    boots_with(linker(stream), kernel, flush_size=len(kernel) + 1000)


def test_bytes_behind_the_stream_are_ignored(tmp_path, linker):
    kernel = standin_kernel(extra=2000)
    boots_with(linker(compress(kernel, tmp_path) + b"\xa5" * 301), kernel)


def test_largest_properties_are_accepted(tmp_path, linker):
    # lc 8, lp 4, pb 4: 3,147,574 counters, 12,590,296 bytes above the stack.
    kernel = standin_kernel(extra=4000)
    stream = compress(kernel, tmp_path, lc=8, lp=4, pb=4)
    assert stream[0] == 224
    linked = linker(stream)
    emu = linked.emu()
    res = emu.run()
    assert res.stop == "break"
    assert emu.read(KERNEL_LOAD_ADDRESS, len(kernel)) == kernel
    probs = linked.symbols["prob_workspace"]
    assert emu.read(probs + 12_590_296, 4) == b"\0" * 4, "nothing past the probability array"


def test_link_layout(small_loader):
    s = small_loader.symbols
    end = s["__kernel_lzma_end"]
    assert s["startup"] == LOADER_LINK_BASE
    assert s["__kernel_lzma_start"] % 4 == 0
    assert len(small_loader.image) == end - LOADER_LINK_BASE, "the image ends with the stream"
    assert s["_extent_end"] == ((end + 31) & ~31) + 512 * 1024
    assert s["loader_state"] == s["_extent_end"]
    assert s["_stack_top"] == s["_extent_end"] + 32 + 8192 == s["prob_workspace"]
    assert s["__lzma_decoder_start"] < s["LzmaDec_DecodeToDic"] < s["__lzma_decoder_end"]
