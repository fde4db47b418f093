"""Running a loader image in the loader's emulator harness, and the stand-in
kernel's report from its console."""
import os

import loader_emu  # noqa: F401  (for the tests, with the runs)
from elftools.elf.elffile import ELFFile

from fwtest.imagefiles import elf_symbols, path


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
    # The stand-in kernel decodes the whole archive: some 150 instructions a
    # byte, so the limit follows the image's size.
    limit = 1_000_000_000 + 400 * (len(image) + os.path.getsize(path("initramfs.cpio")))
    return emu.run(watch_cache=False, limit=limit)
