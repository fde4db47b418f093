/*
 * Link layout of the stand-in kernel image, the one a kernel for this board
 * has (and the one the image build relies on, see README.md):
 *
 *   _text = 0x80001000      load address and entry; 0x400 zero bytes, then a jump
 *   .init.data              the built-in initramfs stream at a multiple of 4
 *                           (__initramfs_start), zero bytes to a multiple of 8,
 *                           its length word (__initramfs_size)
 *   _edata                  end of the raw image; the device tree is appended
 *                           here (__appended_dtb)
 *   __bss_start             zero-initialised data, 1 MiB above _edata at least,
 *                           on a 64 KiB boundary: the room of the device tree
 */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_text)

SECTIONS
{
	. = 0x80001000;
	.text : {
		KEEP(*(.text.head))
		*(.text .text.*)
	}
	.rodata : { *(.rodata .rodata.*) }

	. = ALIGN(4096);
	__init_begin = .;
	.init.data : {
		. = ALIGN(4);
		__initramfs_start = .;
		KEEP(*(.init.ramfs))
		__initramfs_end = .;
		. = ALIGN(8);
		__initramfs_size = .;
		LONG(__initramfs_end - __initramfs_start)
	}
	__init_end = .;

	.data : { *(.data .data.* .sdata .sdata.*) }
	. = ALIGN(4);
	_edata = .;
	__appended_dtb = .;
	. += 0x100000;

	. = ALIGN(0x10000);
	__bss_start = .;
	.bss (NOLOAD) : {
		*(.bss .bss.* .sbss .sbss.* COMMON)
		. = ALIGN(16);
		. += 0x2000;
		kernel_stack_top = .;
	}
	__bss_stop = .;
	_end = .;

	/DISCARD/ : {
		*(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note*)
		*(.gnu.attributes) *(.eh_frame*) *(.mdebug*)
	}
}

ASSERT(_text == 0x80001000, "the kernel image starts at the load address")
ASSERT(__bss_stop <= 0x82000000, "the kernel must stay below the loader link base")
