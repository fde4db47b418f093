/*
 * First code of the boot image. The resident boot loader enters here with its
 * own arguments in a0..a3; only temporaries (and ra, for the position probe)
 * are touched, so a0..a3 reach decompress_and_boot unchanged.
 *
 * This is the one routine written to run at whatever address it was loaded:
 * it finds its displacement from the link base, moves the linked extent
 * there, makes the copy visible to instruction fetch and continues at the
 * link address.
 */
#include "layout.h"

	.set	noreorder
	.set	noat
	.section .text.entry, "ax", @progbits
	.globl	startup
	.type	startup, @function
startup:
	mtc0	$zero, $18		/* WatchLo: no watchpoint stays armed */
	mtc0	$zero, $19		/* WatchHi */
	mtc0	$zero, $13		/* Cause */
	mfc0	$t0, $12		/* Status: set CU0, clear IE EXL ERL KSU */
	li	$t1, 0x1000001F
	or	$t0, $t0, $t1
	xori	$t0, $t0, 0x1F
	mtc0	$t0, $12
	ehb
	mtc0	$zero, $9		/* Count */
	mtc0	$zero, $11		/* Compare */
	ehb

	bal	1f			/* ra = run address of 1 */
	nop
1:	la	$t1, 1b			/* link address of 1 */
	subu	$t0, $ra, $t1		/* displacement: run minus link */
	beqz	$t0, clear_bss
	nop

	la	$t2, __loader_start	/* destination: the link base */
	addu	$t3, $t2, $t0		/* source: where we run now */
	la	$t4, _extent_end
	/* One word a turn; the test follows the store. */
copy:
	lw	$t5, 0($t3)
	sw	$t5, 0($t2)
	addiu	$t2, $t2, 4
	sltu	$t6, $t2, $t4
	bnez	$t6, copy
	addiu	$t3, $t3, 4		/* delay slot */

	/* Write the copy back to memory and drop stale instruction lines. */
	li	$t6, ~(CACHE_LINE - 1)
	la	$t2, __loader_start
	and	$t2, $t2, $t6
	and	$t4, $t4, $t6
flush:
	cache	0x15, 0($t2)		/* Hit_Writeback_Inv_D */
	cache	0x10, 0($t2)		/* Hit_Invalidate_I */
	addiu	$t2, $t2, CACHE_LINE
	sltu	$t6, $t2, $t4
	bnez	$t6, flush
	nop
	sync

clear_bss:
	la	$t2, _extent_end
	sw	$zero, 0($t2)
	sw	$zero, 4($t2)
	sw	$zero, 8($t2)
	sw	$zero, 12($t2)
	sw	$zero, 16($t2)
	sw	$zero, 20($t2)
	sw	$zero, 24($t2)
	sw	$zero, 28($t2)

	la	$sp, _stack_top - 16	/* 16 bytes: argument area of the call */
	la	$t0, decompress_and_boot
	jr.hb	$t0			/* clears the hazard of the I-cache work */
	nop
	.size	startup, . - startup
