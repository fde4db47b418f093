#!/usr/bin/python3
"""The initramfs archive that a boot image holds, taken out of the image
itself as its readers find it: the ELF file's one loadable segment is the
loader image; the compressed kernel image is the LZMA-alone stream
(properties 0x6d, 2 MiB dictionary) at a multiple of 4 that decodes to its
stated size using every byte up to the segment's end; in the kernel image,
the built-in archive stream (0x6d, 1 MiB, size unknown) at a multiple of 4
whose end marker falls exactly at the length word behind it.

    boot-archive.py BOOT_ELF OUT
"""
import lzma
import struct
import sys

from elftools.elf.elffile import ELFFile

KERNEL_HEAD = b"\x6d\x00\x00\x20\x00"
ARCHIVE_HEAD = b"\x6d\x00\x00\x10\x00" + b"\xff" * 8


def decode(stream):
    d = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE)
    try:
        data = d.decompress(stream)
    except lzma.LZMAError:
        return None, None
    return (data, len(stream) - len(d.unused_data)) if d.eof else (None, None)


def candidates(data, head):
    at = data.find(head)
    while at >= 0:
        if at % 4 == 0:
            yield at
        at = data.find(head, at + 1)


def kernel_image(loader):
    for at in candidates(loader, KERNEL_HEAD):
        size = struct.unpack_from("<Q", loader, at + 5)[0]
        data, used = decode(loader[at:])
        if data is not None and len(data) == size and at + used == len(loader):
            return data
    sys.exit("boot-archive: no compressed kernel image ends the loader image")


def archive(kernel):
    for at in candidates(kernel, ARCHIVE_HEAD):
        data, used = decode(kernel[at:])
        if data is None:
            continue
        word = at + used
        word += -word % 8
        if kernel[at + used:word].strip(b"\0") == b"" and struct.unpack_from("<I", kernel, word)[0] == used:
            return data
    sys.exit("boot-archive: no built-in archive stream with its length word in the kernel image")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: boot-archive.py BOOT_ELF OUT")
    with open(sys.argv[1], "rb") as f:
        elf = ELFFile(f)
        loads = [s for s in elf.iter_segments() if s["p_type"] == "PT_LOAD"]
        if len(loads) != 1:
            sys.exit("boot-archive: %s has %d loadable segments, not one" % (sys.argv[1], len(loads)))
        loader = loads[0].data()
    data = archive(kernel_image(loader))
    with open(sys.argv[2], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
