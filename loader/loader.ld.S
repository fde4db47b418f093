/*
 * Link layout of the boot loader (preprocessed with layout.h).
 *
 * The loader image is code, then messages, then the compressed kernel image
 * up to its very last byte. The reserve, state, stack and probability array
 * follow from where the image ends, so the loader is linked again for every
 * compressed kernel image.
 */
#include "layout.h"

OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(startup)

SECTIONS
{
	. = LOADER_LINK_BASE;
	__loader_start = .;

	.text : {
		KEEP(*(.text.entry))
		/* The decoder in one block, so that its share can be measured. */
		__lzma_decoder_start = .;
		*LzmaDec.o(.text .text.*)
		*:LzmaDec.o(.text .text.*)
		__lzma_decoder_end = .;
		*(.text .text.*)
	}

	.rodata : {
		*(.rodata .rodata.*)
	}

	.kernel ALIGN(4) : {
		__kernel_lzma_start = .;
		KEEP(*(.kernel))
		__kernel_lzma_end = .;
	}
	__loader_image_end = .;

	/* Everything the start-up copies: image, alignment and reserve. */
	_extent_end = ALIGN(__loader_image_end, CACHE_LINE) + LOADER_RESERVE_SIZE;

	.data : { *(.data .data.* .sdata .sdata.*) }

	.bss _extent_end (NOLOAD) : {
		*(.bss .bss.* .sbss .sbss.* COMMON)
	}
	_stack_top = _extent_end + LOADER_STATE_SIZE + LOADER_STACK_SIZE;
	prob_workspace = _stack_top;

	/DISCARD/ : {
		*(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note*)
		*(.gnu.attributes) *(.eh_frame*) *(.mdebug*)
	}
}

ASSERT(SIZEOF(.data) == 0, "the loader has no initialised data: it runs from a copy")
ASSERT(SIZEOF(.bss) <= LOADER_STATE_SIZE, "the loader's state is eight words")
ASSERT(_extent_end - LOADER_LINK_BASE <= OUTPUT_REGION_SIZE,
       "the linked extent would overlap the copy at the load address")
