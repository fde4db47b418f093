#!/usr/bin/python3
"""Checks the two LZMA-alone streams of a built image with an independent
decoder (liblzma), as their readers take them: the compressed kernel image
decodes to exactly the kernel image and uses every byte of the loader image
behind its start; the initramfs stream decodes to the archive and ends with
its end marker exactly at its length.

    verify-streams.py IMAGE_DIR
"""
import lzma
import os
import sys


def decode_all(stream):
    d = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE)
    data = d.decompress(stream)
    return data, d.eof, len(d.unused_data)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: verify-streams.py IMAGE_DIR")
    path = lambda n: os.path.join(sys.argv[1], n)  # noqa: E731
    read = lambda n: open(path(n), "rb").read()  # noqa: E731
    failed = []
    kernel, kstream = read("kernel.bin"), read("kernel.bin.lzma")
    loader = read("loader/loader.bin")
    if not loader.endswith(kstream):
        failed.append("the compressed kernel image is not the end of the loader image")
    if int.from_bytes(kstream[5:13], "little") != len(kernel):
        failed.append("the compressed kernel image's size field is not the kernel image's size")
    # With the exact size in the header liblzma stops at that size and
    # reports the end of the stream; nothing may be left over.
    data, eof, unused = decode_all(kstream)
    if data != kernel or not eof or unused:
        failed.append("the compressed kernel image does not decode to the kernel image")
    archive, istream = read("initramfs.cpio"), read("initramfs.cpio.lzma")
    data, eof, unused = decode_all(istream)
    if data != archive or not eof or unused:
        failed.append("the initramfs stream does not decode to the archive up to its end marker")
    for f in failed:
        print("verify-streams: " + f, file=sys.stderr)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
