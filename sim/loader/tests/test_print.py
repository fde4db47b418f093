"""The print engine in the emulator, linked as in the loader: the same case
table as the host tests, printed through loader_printf with eight argument
words (five of them on the stack) by the driver in loader/tests."""

import json
import os
import struct

import pytest

from conftest import CROSS, TOP, Linked
from loader_emu import FATAL_TEXT, elf_symbols

TABLE = 0x81000000
STRINGS = 0x81100000
CASES = os.path.join(TOP, "loader", "tests", "lp_print_cases.json")


def expand(text):
    if text is None:
        return b""
    if isinstance(text, str):
        return text.encode("latin-1")
    out = b""
    for piece in text:
        if isinstance(piece, list):
            out += expand(piece[0]) * piece[1]
        else:
            out += expand(piece)
    return out


def load_cases():
    with open(CASES) as f:
        return json.load(f)["cases"]


@pytest.fixture(scope="module")
def driver():
    image = open(os.path.join(CROSS, "print_driver.bin"), "rb").read()
    return Linked(image, elf_symbols(os.path.join(CROSS, "print_driver.elf")))


def run_cases(driver, cases):
    emu = driver.emu()
    strings = bytearray()
    table = struct.pack("<I", len(cases))

    def place(text):
        at = STRINGS + len(strings)
        strings.extend(text + b"\0")
        return at
    for case in cases:
        words = [place(expand(case["format"]))]
        for a in case["args"]:
            words.append(a & 0xFFFFFFFF if isinstance(a, int) else place(expand(a)))
        words += [0] * (9 - len(words))
        table += struct.pack("<9I", *words)
    emu.uc.mem_write(TABLE, table)
    emu.uc.mem_write(STRINGS, bytes(strings))
    return emu.run()


def test_every_case_prints_as_on_the_host(driver):
    cases = [c for c in load_cases() if not c.get("fatal")]
    res = run_cases(driver, cases)
    assert res.stop == "loop"
    printed = res.console.split(b"\x01")
    assert printed[-1] == b""
    assert len(printed) - 1 == len(cases)
    for case, out in zip(cases, printed):
        assert out == expand(case["expected"]), case["format"]
    assert res.uart.violations == []


@pytest.mark.parametrize("case", [c for c in load_cases() if c.get("fatal")],
                         ids=lambda c: expand(c["format"])[:24].decode())
def test_fatal_cases_stop_with_the_message(driver, case):
    res = run_cases(driver, [case])
    assert res.stop == "fatal"
    assert res.console == expand(case.get("expected")) + FATAL_TEXT
    assert res.loop == {"turns": 200, "instructions": 400, "output": 0}
