"""The whole boot image in the loader's emulator harness: entered as the
resident boot loader enters it, the loader decodes the kernel image and
the stand-in kernel reports the device tree and archive it finds."""
from emurun import loader_emu, report, run, segment
from fwtest.imagefiles import LOAD, elf_symbols, newc_entries, path, read

ARGS = (0x12345678, 0x9ABCDEF0, 0x0BADF00D, 0xC0FFEE00)


def test_boot_image_runs_to_the_standin_kernel():
    syms = elf_symbols(path("vmlinux"))
    dtb = read("kernel.bin")[syms["_edata"] - LOAD:]
    stream = read("initramfs.cpio.lzma")
    result = run(segment(path("qt-58-boot.elf")), path("loader/loader.elf"), ARGS)
    assert result.stop == "break"
    assert result.handoff["pc"] == LOAD
    assert [result.handoff[r] for r in ("a0", "a1", "a2", "a3")] == list(ARGS)
    head = loader_emu.wire("Decompressing kernel... done!\nStarting kernel at 80001000...\n\n")
    assert head in result.console
    lines = report(result.console)
    assert lines[0] == "standin kernel: a0=12345678 a1=9abcdef0 a2=0badf00d a3=c0ffee00"
    assert lines[1] == ('device tree: appended at %08x, total size %d, version 17, last compatible 16, '
                        'model "Talvik QT-58 Series"' % (syms["_edata"], len(dtb)))
    assert lines[2] == ("initramfs: stream at %08x, %d bytes, properties 6d, dictionary 00100000, "
                        "size ffffffffffffffff" % (syms["__initramfs_start"], len(stream)))
    entries, _ = newc_entries(read("initramfs.cpio"))
    assert lines[3] == ('initramfs: %d bytes unpacked, %d entries before the trailer, first entry "dev" mode 40755'
                        % (len(read("initramfs.cpio")), len(entries)))
    assert lines[4] == "standin kernel: device tree ok, initramfs ok"
    # The decoded kernel image is the one the build made.
    kernel = read("kernel.bin")
    assert result.emu.read(LOAD, 0x1000) == kernel[:0x1000]
    assert result.emu.read(syms["_edata"], len(dtb)) == dtb
