"""Fixtures of the loader's emulator tests: stand-in kernels, their
compressed streams and loader images linked with them."""

import os
import random
import subprocess

import loader_emu
import pytest

from fwtest import BUILD, TOP

CROSS = os.path.join(BUILD, "loader-cross")
LINK_TOOL = os.path.join(TOP, "loader", "link-loader.sh")
STANDIN = os.path.join(BUILD, "sim", "loader", "standin_kernel.bin")


def banner():
    return loader_emu.wire("\n\nOpenWrt kernel loader for MIPS based SoC\nTalvik QT-58 Series boot loader\n")


def payload(size, seed=1):
    """Kernel-like filler: runs of text, repeats at long distances, noise."""
    rng = random.Random(seed)
    out = bytearray()
    block = bytes(rng.getrandbits(8) for _ in range(8192))
    while len(out) < size:
        kind = rng.randrange(4)
        if kind == 0:
            out += b"static const char kernel_text_%d[] = \"%x\";\n" % (len(out), rng.getrandbits(32))
        elif kind == 1:
            out += block[: rng.randrange(64, 8192)]
        elif kind == 2:
            out += bytes(rng.getrandbits(8) for _ in range(rng.randrange(16, 256)))
        else:
            out += b"\0" * rng.randrange(4, 512)
    return bytes(out[:size])


def standin_kernel(extra=0, seed=1):
    """The stand-in kernel image with extra bytes of data behind its code."""
    with open(STANDIN, "rb") as f:
        code = f.read()
    return code + payload(extra, seed)


def compress(data, tmp_path, lc=1, lp=2, pb=2, dict_log=21, eos=False):
    src = tmp_path / "kernel.img"
    dst = tmp_path / "kernel.lzma"
    src.write_bytes(data)
    cmd = ["lzma_alone", "e", str(src), str(dst), "-lc%d" % lc, "-lp%d" % lp, "-pb%d" % pb, "-d%d" % dict_log]
    if eos:
        cmd.append("-eos")
    subprocess.run(cmd, check=True, capture_output=True)
    return dst.read_bytes()


class Linked:
    """A loader image linked with one stream, with its symbols."""

    def __init__(self, image, symbols):
        self.image = image
        self.symbols = symbols

    @property
    def stream_offset(self):
        return self.symbols["__kernel_lzma_start"] - loader_emu.LOADER_LINK_BASE

    def patched(self, offset_in_stream, data):
        """The image with bytes of its stream replaced (header fields)."""
        at = self.stream_offset + offset_in_stream
        img = bytearray(self.image)
        img[at:at + len(data)] = data
        return Linked(bytes(img), self.symbols)

    def emu(self, **kw):
        return loader_emu.LoaderEmu(self.image, symbols=self.symbols, **kw)


def link(stream, tmp_path):
    (tmp_path / "stream.lzma").write_bytes(stream)
    elf = tmp_path / "loader.elf"
    bin_ = tmp_path / "loader.bin"
    subprocess.run(["sh", LINK_TOOL, os.path.join(CROSS, "libloader.a"), os.path.join(CROSS, "loader.ld"),
                    str(tmp_path / "stream.lzma"), str(elf), str(bin_)], check=True)
    return Linked(bin_.read_bytes(), loader_emu.elf_symbols(str(elf)))


@pytest.fixture(scope="session")
def small_kernel():
    return standin_kernel(extra=96 * 1024)


@pytest.fixture(scope="session")
def small_loader(small_kernel, tmp_path_factory):
    tmp = tmp_path_factory.mktemp("small")
    return link(compress(small_kernel, tmp), tmp)


@pytest.fixture
def linker(tmp_path):
    """link(stream) into a fresh folder of this test."""
    count = [0]

    def _link(stream):
        count[0] += 1
        d = tmp_path / ("l%d" % count[0])
        d.mkdir()
        return link(stream, d)
    return _link
