/*
 * First bytes of the stand-in kernel image, laid out as a kernel for this
 * board: zero words up to 0x400 (no-operations when executed from the load
 * address), then the jump to the entry routine.
 *
 * The entry keeps a0..a3, clears the zero-initialised data, takes a stack
 * of its own there and calls kernel_main(a0, a1, a2, a3). When that returns
 * the kernel ends with a break (the emulator's end of run), then loops.
 */
	.set	noreorder
	.section .text.head, "ax"
	.globl	_text
_text:
	.space	0x400
	j	kernel_entry
	nop

	.text
	.globl	kernel_entry
	.type	kernel_entry, @function
kernel_entry:
	move	$s0, $a0
	move	$s1, $a1
	move	$s2, $a2
	move	$s3, $a3
	la	$t0, __bss_start
	la	$t1, __bss_stop
1:	beq	$t0, $t1, 2f
	nop
	sw	$zero, 0($t0)
	b	1b
	addiu	$t0, $t0, 4
2:	la	$sp, kernel_stack_top
	addiu	$sp, $sp, -16
	move	$a0, $s0
	move	$a1, $s1
	move	$a2, $s2
	jal	kernel_main
	move	$a3, $s3
	break
3:	b	3b
	nop
	.size	kernel_entry, . - kernel_entry
