/*
 * The few routines that the C++ code cannot express: the variadic entry of
 * the print engine, the endless stop and the jump to the kernel.
 */
	.set	noreorder
	.text

/*
 * loader_printf(format, ...): o32 passes the first four words in a0..a3 and
 * the rest on the stack behind the caller's 16-byte argument area. Storing
 * a1..a3 into their home slots of that area lines every variable argument
 * up as consecutive words, which is what lp_Print takes. lp_Print gets a
 * frame of its own below, so that its own argument area (which it may use
 * to save a0..a3) cannot overwrite those words.
 */
	.globl	loader_printf
	.type	loader_printf, @function
loader_printf:
	addiu	$sp, $sp, -24
	sw	$ra, 20($sp)
	sw	$a1, 28($sp)
	sw	$a2, 32($sp)
	sw	$a3, 36($sp)
	jal	lp_Print
	addiu	$a1, $sp, 28		/* delay slot: the first variable word */
	lw	$ra, 20($sp)
	jr	$ra
	addiu	$sp, $sp, 24
	.size	loader_printf, . - loader_printf

/* Stop for ever with interrupts still disabled; only a reset leaves this. */
	.globl	loader_stop
	.type	loader_stop, @function
loader_stop:
1:	b	1b
	nop
	.size	loader_stop, . - loader_stop

/*
 * kernel_jump(a0, a1, a2, a3, entry): enter the kernel with a0..a3 as given.
 * The entry is the fifth o32 argument, at 16(sp). The hazard barrier of
 * jr.hb makes the instruction-cache invalidation take effect first.
 */
	.globl	kernel_jump
	.type	kernel_jump, @function
kernel_jump:
	lw	$t0, 16($sp)
	jr.hb	$t0
	nop
	.size	kernel_jump, . - kernel_jump
