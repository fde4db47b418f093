/*
 * Fixed places of the loader, shared by the link script, the assembly and
 * the C++ code (plain numbers only, so that all three can include it).
 *
 * The loader runs at LOADER_LINK_BASE. Above its image, aligned to 32 bytes,
 * lie the reserve, the eight words of state, the stack and, from the stack
 * top upward, the decoder's probability array. The decoded kernel image
 * occupies KERNEL_LOAD_ADDRESS up to, not including, LOADER_LINK_BASE.
 */
#ifndef LOADER_LAYOUT_H
#define LOADER_LAYOUT_H

#define LOADER_LINK_BASE 0x82000000
#define KERNEL_LOAD_ADDRESS 0x80001000
#define OUTPUT_REGION_SIZE 0x01FFF000 /* LOADER_LINK_BASE - KERNEL_LOAD_ADDRESS */
#define LOADER_RESERVE_SIZE 0x00080000
#define LOADER_STATE_SIZE 32
#define LOADER_STACK_SIZE 0x2000
#define CACHE_LINE 32

#endif
