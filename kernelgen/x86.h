// The instruction layers of vorn_gen: AVX2 and baseline x86-64
// instructions written as dst = f(a, b), and the general-purpose registers
// by name. Every generator emits through these, never through mnemonic strings
// of its own.
#pragma once

#include <string>

#include "kernelgen/emitter.h"

namespace vorn::gen {

// AVX2 instructions written as dst = f(a, b).
class Avx2 {
 public:
  explicit Avx2(Emitter &e) : e_(e) {}
  Emitter &emitter() { return e_; }
  void comment(const std::string &t) { e_.comment(t); }

  void load(Ymm dst, Mem src) { e_.op("vmovdqu", {src, dst}); }
  void store(Mem dst, Ymm src) { e_.op("vmovdqu", {src, dst}); }
  void move(Ymm dst, Ymm src) { e_.op("vmovdqa", {src, dst}); }
  void xor_(Ymm dst, Ymm a, Operand b) { e_.op("vpxor", {b, a, dst}); }
  void and_(Ymm dst, Ymm a, Operand b) { e_.op("vpand", {b, a, dst}); }
  void or_(Ymm dst, Ymm a, Operand b) { e_.op("vpor", {b, a, dst}); }
  // dst = NOT a AND b
  void andn(Ymm dst, Ymm a, Operand b) { e_.op("vpandn", {b, a, dst}); }
  void shl(Ymm dst, Ymm src, unsigned n) { e_.op("vpsllq", {imm(n), src, dst}); }
  void shr(Ymm dst, Ymm src, unsigned n) { e_.op("vpsrlq", {imm(n), src, dst}); }
  // Element x of dst takes element (control >> 2x) & 3 of src.
  void permq(Ymm dst, Ymm src, unsigned control) {
    e_.op("vpermq", {imm(uint64_t{control}), src, dst});
  }
  void shufb(Ymm dst, Ymm src, Mem mask) { e_.op("vpshufb", {mask, src, dst}); }
  // 32-bit element i of dst takes b where bit i of control is set, else a.
  void blendd(Ymm dst, Ymm a, Ymm b, unsigned control) {
    e_.op("vpblendd", {imm(uint64_t{control}), b, a, dst});
  }
  // The low 16 and 8 bytes of a register from memory (the rest zeroed), and
  // dst = a with its high 16 bytes from the low 16 of b.
  void load16(Ymm dst, Mem src) { e_.op("vmovdqu", {src, dst.xmm()}); }
  void load8(Ymm dst, Mem src) { e_.op("vmovq", {src, dst.xmm()}); }
  void insertHigh(Ymm dst, Ymm a, Ymm b) {
    e_.op("vinserti128", {imm(1u), b.xmm(), a, dst});
  }
  // Before returning to code that may run SSE instructions.
  void zeroUpper() { e_.op("vzeroupper", {}); }

 private:
  Emitter &e_;
};

// Baseline x86-64 integer instructions, two-operand: dst op= src. The
// names ending in 32 work on the low 32 bits (and clear the high ones).
class X64 {
 public:
  explicit X64(Emitter &e) : e_(e) {}
  void comment(const std::string &t) { e_.comment(t); }
  void mov(Operand dst, Operand src) { e_.op("movq", {src, dst}); }
  void not_(Gpr r) { e_.op("notq", {r}); }
  void and_(Gpr dst, Operand src) { e_.op("andq", {src, dst}); }
  void xor_(Gpr dst, Operand src) { e_.op("xorq", {src, dst}); }
  void add(Gpr dst, Operand src) { e_.op("addq", {src, dst}); }
  void sub(Gpr dst, Operand src, const std::string &note = "") {
    e_.op("subq", {src, dst}, note);
  }
  void shl(Gpr r, unsigned n) { e_.op("shlq", {imm(n), r}); }
  void dec(Gpr r) { e_.op("decq", {r}); }
  void rol(Gpr r, unsigned n) { e_.op("rolq", {imm(n), r}); }
  void lea(Gpr dst, Mem src) { e_.op("leaq", {src, dst}); }
  // A hint: the line at m into the caches; never faults.
  void prefetch(Mem m) { e_.op("prefetcht0", {m}); }
  // dst = the 32-bit value at src, sign-extended.
  void load32s(Gpr dst, Mem src) { e_.op("movslq", {src, dst}); }
  void test(Gpr a, Gpr b) { e_.op("testq", {a, b}); }

  void mov32(Gpr dst, Gpr src) { e_.op("movl", {src.d(), dst.d()}); }
  void mov32(Gpr dst, unsigned value) { e_.op("movl", {imm(value), dst.d()}); }
  void add32(Gpr dst, unsigned value, const std::string &note = "") {
    e_.op("addl", {imm(value), dst.d()}, note);
  }
  void sub32(Gpr dst, unsigned value, const std::string &note = "") {
    e_.op("subl", {imm(value), dst.d()}, note);
  }
  void neg32(Gpr r) { e_.op("negl", {r.d()}); }
  void shr32(Gpr r, unsigned n) { e_.op("shrl", {imm(n), r.d()}); }
  void cmp32(Gpr a, Gpr b) { e_.op("cmpl", {b.d(), a.d()}); }
  void cmp32(Gpr a, unsigned value) { e_.op("cmpl", {imm(value), a.d()}); }
  void test32(Gpr a, Gpr b) { e_.op("testl", {b.d(), a.d()}); }
  // dst = src if the last comparison found dst above src (unsigned).
  void cmovAbove32(Gpr dst, Gpr src) { e_.op("cmova", {src.d(), dst.d()}); }
  // Whether the low byte of r has a bit of `bits` set (zero flag clear).
  void test8(Gpr r, unsigned bits) { e_.op("testb", {imm(bits), r.b()}); }
  // dst = src if the last test found a bit set (not zero), or none (zero).
  void cmovNotZero(Gpr dst, Gpr src) { e_.op("cmovnzq", {src, dst}); }
  void cmovZero(Gpr dst, Gpr src) { e_.op("cmovzq", {src, dst}); }
  // A counter in memory: minus one; whether a byte in memory has a bit of
  // `bits` set.
  void subMem(Mem m, unsigned value) { e_.op("subq", {imm(value), m}); }
  void testMem8(Mem m, unsigned bits) { e_.op("testb", {imm(bits), m}); }

  void push(Gpr r, const std::string &note = "") { e_.op("pushq", {r}, note); }
  void pop(Gpr r) { e_.op("popq", {r}); }
  // A callee-saved register kept on the stack for the whole function, with
  // its unwind notes (the register at the top of the stack).
  void save(Gpr r) {
    push(r);
    e_.directive(".cfi_adjust_cfa_offset 8");
    e_.directive(std::string(".cfi_rel_offset %") + r.name + ", 0");
  }
  void restore(Gpr r) {
    pop(r);
    e_.directive(".cfi_adjust_cfa_offset -8");
    e_.directive(std::string(".cfi_restore %") + r.name);
  }
  // cc: z, nz, e, ae, ...
  void jump(const std::string &cc, const std::string &label) {
    e_.op("j" + cc, {target(label)});
  }
  void jump(const std::string &label) { e_.op("jmp", {target(label)}); }
  // An indirect jump to an address the code computed from its own table.
  void jumpTo(Gpr address) {
    e_.op("notrack jmp", {Operand{std::string("*%") + address.name}});
  }
  void call(const std::string &label) { e_.op("call", {target(label)}); }
  void ret(const std::string &note = "") { e_.op("ret", {}, note); }

 private:
  Emitter &e_;
};

inline const Gpr rdi{"rdi"}, rsi{"rsi"}, rdx{"rdx"}, rsp{"rsp"}, rax{"rax"},
    rbx{"rbx"}, rcx{"rcx"}, r8{"r8"}, r9{"r9"}, r10{"r10"}, r11{"r11"};

}  // namespace vorn::gen
