// The Vorn-1280 one-round kernels of vorn_gen: baseline x86-64, one round
// per kernel with its constant as an immediate, one function per step, and
// the N-round chain over those kernels.
#include <array>
#include <string>
#include <vector>

#include "core/vorn_params.h"
#include "kernelgen/generators.h"
#include "kernelgen/x86.h"

namespace vorn::gen::v1280 {
namespace {

using G = vorn::Vorn1280Geometry;
constexpr unsigned kPlanes = G::planes;
constexpr unsigned kLanes = G::lanes;

// Where a 64-bit value of a one-round kernel lives: a general-purpose
// register, or a slot of the red zone below the stack pointer.
struct Loc {
  bool inRegister = false;
  Gpr reg{"?"};
  int slot = -1;
  operator Operand() const {
    return inRegister ? Operand(reg) : Operand(Mem::at(rsp, -8 * (slot + 1)));
  }
};

// The registers and red-zone slots of a one-round kernel. Caller-saved
// registers are handed out first; a callee-saved one is saved in the red zone
// when first taken. The red zone holds the saved registers, then the slots.
class ScalarFile {
 public:
  static constexpr std::array<const char *, 8> kCallerSaved = {
      "rax", "rcx", "rdx", "rsi", "r8", "r9", "r10", "r11"};
  static constexpr std::array<const char *, 6> kCalleeSaved = {
      "rbx", "rbp", "r12", "r13", "r14", "r15"};
  static constexpr int kRedZoneSlots = 16;

  ScalarFile() {
    for (auto it = kCalleeSaved.rbegin(); it != kCalleeSaved.rend(); ++it)
      freeRegs_.push_back(Gpr{*it});
    for (auto it = kCallerSaved.rbegin(); it != kCallerSaved.rend(); ++it)
      freeRegs_.push_back(Gpr{*it});
    for (int s = kRedZoneSlots - 1; s >= static_cast<int>(kCalleeSaved.size()); --s)
      freeSlots_.push_back(s);
  }

  Gpr take() {
    if (freeRegs_.empty()) fail("one-round kernel: out of registers");
    const Gpr r = freeRegs_.back();
    freeRegs_.pop_back();
    for (size_t i = 0; i < kCalleeSaved.size(); ++i)
      if (r == Gpr{kCalleeSaved[i]}) used_[i] = true;
    return r;
  }
  Loc takeSlot() {
    if (freeSlots_.empty()) fail("one-round kernel: red zone full");
    Loc l;
    l.slot = freeSlots_.back();
    freeSlots_.pop_back();
    return l;
  }
  void give(Gpr r) { freeRegs_.push_back(r); }
  void give(const Loc &l) {
    if (l.inRegister)
      freeRegs_.push_back(l.reg);
    else
      freeSlots_.push_back(l.slot);
  }
  size_t freeRegisters() const { return freeRegs_.size(); }

  // Saves and restores of the callee-saved registers the body took.
  void save(X64 &x) const { moveSaved(x, true); }
  void restore(X64 &x) const { moveSaved(x, false); }

 private:
  void moveSaved(X64 &x, bool save) const {
    for (size_t i = 0; i < kCalleeSaved.size(); ++i) {
      if (!used_[i]) continue;
      const Mem slot = Mem::at(rsp, -8 * static_cast<int>(i + 1));
      if (save)
        x.mov(slot, Gpr{kCalleeSaved[i]});
      else
        x.mov(Gpr{kCalleeSaved[i]}, slot);
    }
  }
  std::vector<Gpr> freeRegs_;
  std::vector<int> freeSlots_;
  std::array<bool, kCalleeSaved.size()> used_{};
};

Loc inReg(Gpr r) {
  Loc l;
  l.inRegister = true;
  l.reg = r;
  return l;
}

Mem lane(unsigned x, unsigned y) {
  return Mem::at(rdi, static_cast<int>(8 * (kLanes * y + x)));
}

// The first-rho value of every lane, b[x][y], where it lives.
using RhoState = std::array<std::array<Loc, kPlanes>, kLanes>;

// chi on one column held in registers, from the values before the step.
void scalarChi(X64 &x, ScalarFile &f, const std::array<Gpr, kPlanes> &a) {
  x.comment("chi: a(y) ^= ~a(y+1) & a(y+2)");
  Gpr wrap[2] = {f.take(), f.take()};
  for (unsigned y = kPlanes - 2; y < kPlanes; ++y) {
    const Gpr w = wrap[y - (kPlanes - 2)];
    x.mov(w, a[(y + 1) % kPlanes]);
    x.not_(w);
    x.and_(w, a[(y + 2) % kPlanes]);
  }
  const Gpr t = f.take();
  for (unsigned y = 0; y < kPlanes - 2; ++y) {
    x.mov(t, a[y + 1]);
    x.not_(t);
    x.and_(t, a[y + 2]);
    x.xor_(a[y], t);
  }
  for (unsigned y = kPlanes - 2; y < kPlanes; ++y)
    x.xor_(a[y], wrap[y - (kPlanes - 2)]);
  f.give(t);
  f.give(wrap[1]);
  f.give(wrap[0]);
}

// The first rho of one column: each value rotated in place; lane (col, y)
// becomes the first-rho value at ((col - s_y) mod 4, y).
void scalarRho(X64 &x, const std::array<Gpr, kPlanes> &a, unsigned col,
               RhoState &b) {
  x.comment("rho: rotate; lane (x, y) moves to (x - s_y, y)");
  for (unsigned y = 0; y < kPlanes; ++y) {
    if (G::rhoRotation[y] != 0) x.rol(a[y], G::rhoRotation[y]);
    b[(col + kLanes - G::rhoOffset[y]) % kLanes][y] = inReg(a[y]);
  }
}

// Parity of column x of the first-rho state into a new register.
Gpr scalarParity(X64 &x, ScalarFile &f, const RhoState &b, unsigned col) {
  x.comment("theta: parity of column " + std::to_string(col));
  const Gpr p = f.take();
  x.mov(p, b[col][0]);
  for (unsigned y = 1; y < kPlanes; ++y) x.xor_(p, b[col][y]);
  return p;
}

// The theta effect, in place: p becomes rotl(p, 5) ^ rotl(p, 14).
void scalarEffect(X64 &x, ScalarFile &f, Gpr p, unsigned col) {
  x.comment("theta: effect on column " + std::to_string(col));
  const Gpr t = f.take();
  x.mov(t, p);
  x.rol(t, G::thetaRotation[0]);
  x.rol(p, G::thetaRotation[1]);
  x.xor_(p, t);
  f.give(t);
}

// theta applied to column x of the first-rho state, then the second rho:
// every value goes to its output lane, each written once.
void scalarWriteColumn(X64 &x, ScalarFile &f, RhoState &b, unsigned col, Gpr e) {
  x.comment("theta into column " + std::to_string(col) +
            ", second rho, write the lanes");
  for (unsigned y = 0; y < kPlanes; ++y) {
    const Loc v = b[col][y];
    const Gpr r = v.inRegister ? v.reg : f.take();
    if (!v.inRegister) x.mov(r, v);
    x.xor_(r, e);
    if (G::rhoRotation[y] != 0) x.rol(r, G::rhoRotation[y]);
    x.mov(lane((col + kLanes - G::rhoOffset[y]) % kLanes, y), r);
    if (!v.inRegister) f.give(r);
    f.give(v);
  }
}

// One fused round with its constant as an immediate: all twenty lanes are
// read (a column at a time) before any is written, each output lane is
// written once, and nothing but the red zone is used as memory.
void emitRoundKernel(Module &m, unsigned k) {
  const uint64_t rc = vorn::RC[vorn::kMaxRounds - k];
  if (rc >= (uint64_t{1} << 31)) fail("round constant too wide for an immediate");
  const std::string name = "vorn_round_" + std::to_string(k);
  m.beginFunction(name, "one round, constant " + hex(rc));
  m.code().label(".Lround_" + std::to_string(k));

  Emitter body;
  X64 x(body);
  ScalarFile f;
  RhoState b;
  for (unsigned col = 0; col < kLanes; ++col) {
    x.comment("column " + std::to_string(col) + ": load");
    std::array<Gpr, kPlanes> a;
    for (unsigned y = 0; y < kPlanes; ++y) {
      a[y] = f.take();
      x.mov(a[y], lane(col, y));
    }
    if (col == 0) {
      x.comment("iota");
      x.xor_(a[0], imm(rc));
    }
    scalarChi(x, f, a);
    scalarRho(x, a, col, b);
    // The next column's chi needs eight free registers: park the oldest
    // first-rho values in the red zone.
    if (col + 1 == kLanes) break;
    for (unsigned bx = 0; bx < kLanes && f.freeRegisters() < 8; ++bx)
      for (unsigned y = 0; y < kPlanes && f.freeRegisters() < 8; ++y)
        if (b[bx][y].inRegister) {
          const Loc slot = f.takeSlot();
          x.mov(slot, b[bx][y].reg);
          f.give(b[bx][y].reg);
          b[bx][y] = slot;
        }
  }

  // Column x takes the effect of column x - 1: start from the last column's
  // parity, then take each column's parity before its values are written.
  Gpr e = scalarParity(x, f, b, kLanes - 1);
  scalarEffect(x, f, e, 0);
  for (unsigned col = 0; col < kLanes; ++col) {
    const bool last = col + 1 == kLanes;
    const Gpr next = last ? e : scalarParity(x, f, b, col);
    scalarWriteColumn(x, f, b, col, e);
    f.give(e);
    if (last) break;
    scalarEffect(x, f, next, col + 1);
    e = next;
  }

  X64 head(m.code());
  head.comment("save the callee-saved registers used, in the red zone");
  f.save(head);
  m.code().append(body);
  head.comment("restore the callee-saved registers");
  f.restore(head);
  head.ret();
  m.endFunction(name);
}

// The N-round permutation over the one-round kernels, which the state
// interface's Permute_Nrounds hands its state to (not exported): n =
// min(count, 12) with the count's low 32 bits; a chain of calls of kernels
// 12 down to 1, entered at kernel n (n = 12..2 through a table indexed by
// 12 - n, n = 1 at the last call). n = 0 calls nothing.
void emitRoundChain(Module &m, const std::string &name) {
  Emitter &e = m.code();
  m.beginFunction(name, "the last n rounds, one kernel call each",
                  Module::Linkage::hidden);
  X64 x(e);
  x.comment("n = min(low 32 bits of the count, 12)");
  x.mov32(rax, rsi);
  x.mov32(rcx, vorn::kMaxRounds);
  x.cmp32(rax, rcx);
  x.cmovAbove32(rax, rcx);
  x.test32(rax, rax);
  x.jump("nz", ".Lchain_enter");
  x.ret("n = 0: nothing to do");
  e.label(".Lchain_enter");
  x.push(rbx, "the state pointer lives in rbx across the calls");
  e.directive(".cfi_adjust_cfa_offset 8");
  e.directive(".cfi_offset %rbx, -16");
  x.mov(rbx, rdi);
  x.cmp32(rax, 1u);
  x.jump("e", ".Lchain_1");
  x.neg32(rax);
  x.add32(rax, vorn::kMaxRounds, "12 - n");
  x.lea(rdx, Mem::rip(".Lchain_entries"));
  x.load32s(rax, Mem::indexed(rdx, rax, 4));
  x.add(rax, rdx);
  x.jumpTo(rax);
  for (unsigned k = vorn::kMaxRounds; k >= 1; --k) {
    e.label(".Lchain_" + std::to_string(k));
    x.mov(rdi, rbx);
    x.call(".Lround_" + std::to_string(k));
  }
  x.pop(rbx);
  e.directive(".cfi_adjust_cfa_offset -8");
  e.directive(".cfi_restore %rbx");
  x.ret();
  m.endFunction(name);

  Emitter &d = m.data();
  d.blank();
  d.comment("entry points of the chain for n = 12 .. 2, indexed by 12 - n");
  d.directive(".p2align 2");
  d.label(".Lchain_entries");
  for (unsigned k = vorn::kMaxRounds; k >= 2; --k)
    d.directive(".long .Lchain_" + std::to_string(k) + " - .Lchain_entries");
}

}  // namespace

void emitRoundKernels(Module &m) {
  for (unsigned k = vorn::kMaxRounds; k >= 1; --k) emitRoundKernel(m, k);
  emitRoundChain(m, "vorn1280_scalar_permute_n");
}

}  // namespace vorn::gen::v1280
