# vorn_abi_probe(AbiProbe *probe): calls probe->fn with every general-purpose
# register loaded from probe->in and records what the callee left behind (see
# abi_probe.h for the layout). The caller's own callee-saved registers are
# kept on the stack; the probe pointer and the stack pointer are kept in
# static storage so that they survive a callee that breaks either. Not
# reentrant.

	.bss
	.p2align 3
probe:	.quad 0
target:	.quad 0
frame:	.quad 0
rdiOut:	.quad 0

	.text
	.globl	vorn_abi_probe
	.type	vorn_abi_probe, @function
	.p2align 4
vorn_abi_probe:
	.cfi_startproc
	pushq	%rbp
	.cfi_adjust_cfa_offset 8
	pushq	%rbx
	.cfi_adjust_cfa_offset 8
	pushq	%r12
	.cfi_adjust_cfa_offset 8
	pushq	%r13
	.cfi_adjust_cfa_offset 8
	pushq	%r14
	.cfi_adjust_cfa_offset 8
	pushq	%r15
	.cfi_adjust_cfa_offset 8
	subq	$8, %rsp		# 16-byte aligned at the call
	.cfi_adjust_cfa_offset 8

	movq	%rdi, probe(%rip)
	movq	%rsp, frame(%rip)
	movq	%rsp, 248(%rdi)		# rspIn
	movq	0(%rdi), %rax
	movq	%rax, target(%rip)
	cld
	movq	8(%rdi), %rax
	movq	16(%rdi), %rbx
	movq	24(%rdi), %rcx
	movq	32(%rdi), %rdx
	movq	40(%rdi), %rsi
	movq	56(%rdi), %rbp
	movq	64(%rdi), %r8
	movq	72(%rdi), %r9
	movq	80(%rdi), %r10
	movq	88(%rdi), %r11
	movq	96(%rdi), %r12
	movq	104(%rdi), %r13
	movq	112(%rdi), %r14
	movq	120(%rdi), %r15
	movq	48(%rdi), %rdi
	call	*target(%rip)

	# Only moves until the flags are saved.
	movq	%rdi, rdiOut(%rip)
	movq	probe(%rip), %rdi
	movq	%rax, 128(%rdi)
	movq	%rbx, 136(%rdi)
	movq	%rcx, 144(%rdi)
	movq	%rdx, 152(%rdi)
	movq	%rsi, 160(%rdi)
	movq	rdiOut(%rip), %rax
	movq	%rax, 168(%rdi)
	movq	%rbp, 176(%rdi)
	movq	%r8, 184(%rdi)
	movq	%r9, 192(%rdi)
	movq	%r10, 200(%rdi)
	movq	%r11, 208(%rdi)
	movq	%r12, 216(%rdi)
	movq	%r13, 224(%rdi)
	movq	%r14, 232(%rdi)
	movq	%r15, 240(%rdi)
	movq	%rsp, 256(%rdi)		# rspOut
	movq	frame(%rip), %rsp
	pushfq
	popq	264(%rdi)		# rflags
	cld

	cmpq	$0, 272(%rdi)
	je	1f
	vmovdqu	%ymm0, 304(%rdi)
	vmovdqu	%ymm1, 336(%rdi)
	vmovdqu	%ymm2, 368(%rdi)
	vmovdqu	%ymm3, 400(%rdi)
	vmovdqu	%ymm4, 432(%rdi)
	vmovdqu	%ymm5, 464(%rdi)
	vmovdqu	%ymm6, 496(%rdi)
	vmovdqu	%ymm7, 528(%rdi)
	vmovdqu	%ymm8, 560(%rdi)
	vmovdqu	%ymm9, 592(%rdi)
	vmovdqu	%ymm10, 624(%rdi)
	vmovdqu	%ymm11, 656(%rdi)
	vmovdqu	%ymm12, 688(%rdi)
	vmovdqu	%ymm13, 720(%rdi)
	vmovdqu	%ymm14, 752(%rdi)
	vmovdqu	%ymm15, 784(%rdi)
	vzeroupper
1:
	addq	$8, %rsp
	.cfi_adjust_cfa_offset -8
	popq	%r15
	.cfi_adjust_cfa_offset -8
	popq	%r14
	.cfi_adjust_cfa_offset -8
	popq	%r13
	.cfi_adjust_cfa_offset -8
	popq	%r12
	.cfi_adjust_cfa_offset -8
	popq	%rbx
	.cfi_adjust_cfa_offset -8
	popq	%rbp
	.cfi_adjust_cfa_offset -8
	ret
	.cfi_endproc
	.size	vorn_abi_probe, .-vorn_abi_probe

	.section .note.GNU-stack,"",@progbits
