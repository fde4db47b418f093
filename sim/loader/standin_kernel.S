/*
 * A stand-in for the kernel image, laid out as the real one: zero words up
 * to 0x400 (no-operations when executed), then a jump to the entry routine.
 * Linked for the kernel load address. It reports on the console UART what
 * it was handed:
 *
 *   standin kernel: a0=... a1=... a2=... a3=... base=... sp=... status=...
 *     cause=... watchlo=... watchhi=... compare=...
 *
 * (one line, eight hex digits each; base is the run address of its first
 * byte) and ends with a break.
 */
	.set	noreorder
	.set	noat
	.text
	.globl	kernel_image
kernel_image:
	.space	0x400
	j	kernel_entry
	nop

kernel_entry:
	move	$s0, $a0
	move	$s1, $a1
	move	$s2, $a2
	move	$s3, $a3
	move	$s4, $sp
	bal	1f
	nop
1:	la	$t0, 1b
	subu	$t0, $ra, $t0		/* displacement: run minus link */
	la	$s5, kernel_image
	addu	$s5, $s5, $t0

	la	$a1, m_head
	bal	puts
	nop
	la	$a1, m_a0
	bal	field
	move	$a2, $s0
	la	$a1, m_a1
	bal	field
	move	$a2, $s1
	la	$a1, m_a2
	bal	field
	move	$a2, $s2
	la	$a1, m_a3
	bal	field
	move	$a2, $s3
	la	$a1, m_base
	bal	field
	move	$a2, $s5
	la	$a1, m_sp
	bal	field
	move	$a2, $s4
	la	$a1, m_status
	bal	field
	mfc0	$a2, $12
	la	$a1, m_cause
	bal	field
	mfc0	$a2, $13
	la	$a1, m_watchlo
	bal	field
	mfc0	$a2, $18
	la	$a1, m_watchhi
	bal	field
	mfc0	$a2, $19
	la	$a1, m_compare
	bal	field
	mfc0	$a2, $11
	li	$a0, '\n'
	bal	putc
	nop
	break
2:	b	2b
	nop

/* putc(a0): wait for the transmitter, send. Uses t8, t9. */
putc:
	li	$t8, 0xBE000C00
3:	lw	$t9, 0x14($t8)
	andi	$t9, $t9, 0x40
	beqz	$t9, 3b
	nop
	sw	$a0, 0($t8)
	jr	$ra
	nop

/* puts(a1): the string at a1. Uses t7 and putc's registers. */
puts:
	move	$t7, $ra
4:	lbu	$a0, 0($a1)
	beqz	$a0, 5f
	nop
	bal	putc
	addiu	$a1, $a1, 1
	b	4b
	nop
5:	jr	$t7
	nop

/* field(a1 = label, a2 = value): the label, then eight hex digits. */
field:
	move	$t6, $ra
	bal	puts
	nop
	li	$t5, 8
6:	srl	$a0, $a2, 28
	sltiu	$t4, $a0, 10
	bnez	$t4, 7f
	addiu	$a0, $a0, '0'
	addiu	$a0, $a0, 'a' - '0' - 10
7:	bal	putc
	sll	$a2, $a2, 4
	addiu	$t5, $t5, -1
	bnez	$t5, 6b
	nop
	jr	$t6
	nop

m_head:		.asciz	"standin kernel:"
m_a0:		.asciz	" a0="
m_a1:		.asciz	" a1="
m_a2:		.asciz	" a2="
m_a3:		.asciz	" a3="
m_base:		.asciz	" base="
m_sp:		.asciz	" sp="
m_status:	.asciz	" status="
m_cause:	.asciz	" cause="
m_watchlo:	.asciz	" watchlo="
m_watchhi:	.asciz	" watchhi="
m_compare:	.asciz	" compare="
	.balign	4
