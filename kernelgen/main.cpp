// vorn_gen: writes the straight-line assembly modules of the generated Vorn
// libraries. The build runs it once per module:
//
//   vorn_gen <module> <output.s>
//
// Every module is one GNU assembler file for x86-64 Linux: position-independent
// code, constants in its own .rodata addressed RIP-relative, endbr64 at every
// exported entry, local labels for everything internal, a non-executable stack
// note. The round constants and the geometry come from core/vorn_params.h;
// each module that needs them carries its own copy.
//
// The emitter core (Emitter, Module: text, sections, functions, data) is in
// emitter.h, the AVX-512 kernels in avx512.cpp. The layout of
// this file, bottom to top:
//   - the instruction layers (Avx2, X64) with symbolic register roles;
//   - the Vorn-1280 vector round, one function per step (iota, chi, rho,
//     theta), shared by the whole-permutation and the absorbing kernels;
//   - the Vorn-1280 scalar one-round kernel, one function per step, and the
//     N-round chain over those kernels;
//   - the fused absorbing kernels, one description for the three rates;
//   - the Vorn-1536 vector round on six half-plane registers, one function
//     per step, for the whole-permutation and the one-round kernel;
//   - one emit function per module and the module table used by main().
// A new module is one emit function and one row in kModules (and its name in
// generated/CMakeLists.txt).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernelgen/avx512.h"
#include "kernelgen/emitter.h"
#include "core/vorn_params.h"
#include "mode/sponge.h"

namespace {

using namespace vorn::gen;

// ======================================================= instruction layers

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

 private:
  Emitter &e_;
};

// Baseline x86-64 integer instructions, two-operand: dst op= src.
class X64 {
 public:
  explicit X64(Emitter &e) : e_(e) {}
  void comment(const std::string &t) { e_.comment(t); }
  void mov(Operand dst, Operand src) { e_.op("movq", {src, dst}); }
  void not_(Gpr r) { e_.op("notq", {r}); }
  void and_(Gpr dst, Operand src) { e_.op("andq", {src, dst}); }
  void xor_(Gpr dst, Operand src) { e_.op("xorq", {src, dst}); }
  void rol(Gpr r, unsigned n) { e_.op("rolq", {imm(n), r}); }

 private:
  Emitter &e_;
};

// ================================================== Vorn-1280 vector round
using G = vorn::Vorn1280Geometry;
constexpr unsigned kPlanes = G::planes;
constexpr unsigned kLanes = G::lanes;

// VPERMQ control that gives new element x the old element (x + shift) mod 4.
unsigned elementShift(unsigned shift) {
  unsigned control = 0;
  for (unsigned x = 0; x < kLanes; ++x) control |= ((x + shift) % kLanes) << (2 * x);
  return control;
}

// The byte shuffle that rotates every 64-bit element left by a whole number
// of bytes: output byte i of a group takes input byte (i - bytes) mod 8.
std::string byteRotationName(unsigned leftBits) {
  return "rotr" + std::to_string(64 - leftBits) + "mask";
}
std::array<uint8_t, 32> byteRotation(unsigned leftBits) {
  std::array<uint8_t, 32> mask{};
  const unsigned shift = leftBits / 8;
  for (unsigned i = 0; i < 32; ++i)
    mask[i] = static_cast<uint8_t>((i / 8 % 2) * 8 + (i % 8 + 8 - shift) % 8);
  return mask;
}
bool isByteRotation(unsigned bits) { return bits % 8 == 0; }

// Roles of the vector registers of a round: the five planes, three
// temporaries. The planes keep their registers across rounds.
struct VectorRoles {
  std::array<Ymm, kPlanes> a;
  std::array<Ymm, 3> t;
};

// rotl(src, r) on every element into dst: a byte shuffle when r is whole
// bytes, else a right shift, a left shift and an OR (through tmp).
void rotl(Avx2 &v, Ymm dst, Ymm src, unsigned r, Ymm tmp) {
  if (isByteRotation(r)) {
    v.shufb(dst, src, Mem::rip(byteRotationName(r)));
    return;
  }
  v.shr(tmp, src, 64 - r);
  v.shl(dst, src, r);
  v.or_(dst, dst, tmp);
}

// iota: the constant row into plane 0 (lanes 1..3 of the row are zero).
void iota(Avx2 &v, const VectorRoles &r, const std::string &row) {
  v.comment("iota: " + row + " into plane 0");
  v.xor_(r.a[0], r.a[0], Mem::rip(row));
}

// chi along the columns, every plane from the values before the step:
// a(y) ^= ~a(y+1) & a(y+2). The terms of the last two planes read planes 0
// and 1, so they are taken first; the others are done in place in order.
void chi(Avx2 &v, const VectorRoles &r) {
  v.comment("chi: a(y) ^= ~a(y+1) & a(y+2)");
  const auto &a = r.a;
  const Ymm wrap[2] = {r.t[0], r.t[1]};
  for (unsigned y = kPlanes - 2; y < kPlanes; ++y)
    v.andn(wrap[y - (kPlanes - 2)], a[(y + 1) % kPlanes], a[(y + 2) % kPlanes]);
  for (unsigned y = 0; y < kPlanes - 2; ++y) {
    v.andn(r.t[2], a[y + 1], a[y + 2]);
    v.xor_(a[y], a[y], r.t[2]);
  }
  for (unsigned y = kPlanes - 2; y < kPlanes; ++y)
    v.xor_(a[y], a[y], wrap[y - (kPlanes - 2)]);
}

// How long rho keeps a plane busy, in rough units: an element shift or a
// shift rotation 2, a byte rotation 1.
unsigned rhoCost(unsigned y) {
  unsigned cost = G::rhoOffset[y] != 0 ? 2 : 0;
  if (G::rhoRotation[y] != 0) cost += isByteRotation(G::rhoRotation[y]) ? 1 : 2;
  return cost;
}
// The planes by rho cost, longest first (ties in plane order).
std::array<unsigned, kPlanes> planesLongestRhoFirst() {
  std::array<unsigned, kPlanes> order;
  for (unsigned y = 0; y < kPlanes; ++y) order[y] = y;
  std::stable_sort(order.begin(), order.end(),
                   [](unsigned a, unsigned b) { return rhoCost(a) > rhoCost(b); });
  return order;
}

// rho within each plane: new lane x takes old lane x + s_y, rotated by r_y.
// The round is one long dependency chain and the processor runs the oldest
// ready instruction first, so the element permutations of all planes come
// first and then the rotations, each in the order of the longest chain first.
void rho(Avx2 &v, const VectorRoles &r) {
  v.comment("rho: lane x takes lane x + s_y, rotated left by r_y");
  const auto order = planesLongestRhoFirst();
  for (unsigned y : order)
    if (G::rhoOffset[y] != 0) v.permq(r.a[y], r.a[y], elementShift(G::rhoOffset[y]));
  for (unsigned y : order)
    if (G::rhoRotation[y] != 0) rotl(v, r.a[y], r.a[y], G::rhoRotation[y], r.t[0]);
}

// theta: the parity of column x - 1, rotated twice, into every lane of
// column x.
void theta(Avx2 &v, const VectorRoles &r) {
  // A chain of four XORs would add the latency of two to every round. The
  // parity joins the planes in the order they leave rho: the three that
  // leave it first one after another, the last two to each other, and the
  // two parts at the end, so that it is ready two XORs after the last plane.
  static_assert(kPlanes == 5);
  const auto late = planesLongestRhoFirst();
  v.comment("theta: column parities, the planes that leave rho first first");
  const Ymm p = r.t[0], q = r.t[1];
  v.xor_(p, r.a[late[4]], r.a[late[3]]);
  v.xor_(p, p, r.a[late[2]]);
  v.xor_(q, r.a[late[1]], r.a[late[0]]);
  v.xor_(p, p, q);
  v.comment("theta: effect of column x - 1 on column x");
  v.permq(p, p, elementShift(kLanes - 1));
  const Ymm e = r.t[1];
  rotl(v, e, p, G::thetaRotation[0], r.t[2]);
  rotl(v, p, p, G::thetaRotation[1], r.t[2]);
  v.xor_(e, e, p);
  v.comment("theta: the effect into every plane, the longest rho first");
  for (unsigned y : late) v.xor_(r.a[y], r.a[y], e);
}

void vectorRound(Avx2 &v, const VectorRoles &r, const std::string &row) {
  iota(v, r, row);
  chi(v, r);
  rho(v, r);
  theta(v, r);
  rho(v, r);
}

std::string rowName(unsigned k) { return "RC" + std::to_string(k); }

// The module's own constant rows RC0, RC1, ... for rounds RC[first] ..
// RC[11]: the round constant in lane 0, zero in lanes 1..3.
unsigned constantRows(Module &m, unsigned first) {
  for (unsigned k = first; k < vorn::kMaxRounds; ++k)
    m.row(rowName(k - first), {vorn::RC[k], 0, 0, 0},
          "round constant RC[" + std::to_string(k) + "] in lane 0");
  return vorn::kMaxRounds - first;
}

// One byte-shuffle mask for each distinct rotation among `rotations` that is
// a whole number of bytes.
void byteRotationMasks(Module &m, const std::vector<unsigned> &rotations) {
  std::vector<unsigned> done;
  for (unsigned rot : rotations) {
    if (rot == 0 || !isByteRotation(rot)) continue;
    bool seen = false;
    for (unsigned d : done) seen |= d == rot;
    if (seen) continue;
    done.push_back(rot);
    m.bytes(byteRotationName(rot), byteRotation(rot),
            "rotates every 64-bit lane left by " + std::to_string(rot));
  }
}

// The rotations of one width's round: rho's per plane, then theta's.
template <class Geometry>
std::vector<unsigned> roundRotations() {
  std::vector<unsigned> r(std::begin(Geometry::rhoRotation),
                          std::end(Geometry::rhoRotation));
  r.insert(r.end(), std::begin(Geometry::thetaRotation),
           std::end(Geometry::thetaRotation));
  return r;
}

// The constants of a module that runs rounds RC[first] .. RC[11]: its own
// rows RC0, RC1, ... and the byte-rotation masks its rounds use.
unsigned roundRows(Module &m, unsigned first) {
  const unsigned rounds = constantRows(m, first);
  byteRotationMasks(m, roundRotations<G>());
  return rounds;
}

// The rows RC0 .. RC{count-1} of the module, one round each.
void vectorRounds(Avx2 &v, const VectorRoles &r, unsigned count,
                  unsigned firstRc) {
  for (unsigned k = 0; k < count; ++k) {
    v.comment("round " + std::to_string(k + 1) + " of " + std::to_string(count) +
              ", constant " + hex(vorn::RC[firstRc + k]));
    vectorRound(v, r, rowName(k));
  }
}

Mem plane(Gpr base, unsigned y) { return Mem::at(base, static_cast<int>(32 * y)); }

const Gpr rdi{"rdi"}, rsi{"rsi"}, rdx{"rdx"}, rsp{"rsp"}, rax{"rax"}, rbx{"rbx"},
    rcx{"rcx"};

// Whole-permutation kernel: load the planes, every round unrolled, store.
// Uses ymm0..ymm7 only and no general-purpose register but the argument.
void emitWholePermutation(Module &m, const std::string &name, unsigned firstRc) {
  const unsigned rounds = roundRows(m, firstRc);
  m.beginFunction(name, std::to_string(rounds) + " rounds, RC[" +
                            std::to_string(firstRc) + "] .. RC[11]");
  Avx2 v(m.code());
  const VectorRoles r{{Ymm{0}, Ymm{1}, Ymm{2}, Ymm{3}, Ymm{4}},
                      {Ymm{5}, Ymm{6}, Ymm{7}}};
  v.comment("load the five planes");
  for (unsigned y = 0; y < kPlanes; ++y) v.load(r.a[y], plane(rdi, y));
  vectorRounds(v, r, rounds, firstRc);
  v.comment("store the five planes");
  for (unsigned y = 0; y < kPlanes; ++y) v.store(plane(rdi, y), r.a[y]);
  m.code().op("vzeroupper", {});
  m.code().op("ret", {});
  m.endFunction(name);
}

// ================================================ Vorn-1280 scalar round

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
      body.op("xorq", {imm(rc), a[0]});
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
  m.code().op("ret", {});
  m.endFunction(name);
}

// Permute_Nrounds of the generated state interface: n = min(count, 12) with
// the count's low 32 bits; a chain of calls of kernels 12 down to 1, entered
// at kernel n (n = 12..2 through a table indexed by 12 - n, n = 1 at the last
// call). n = 0 calls nothing.
void emitRoundChain(Module &m, const std::string &name) {
  Emitter &e = m.code();
  m.beginFunction(name, "the last n rounds, one kernel call each");
  e.comment("n = min(low 32 bits of the count, 12)");
  e.op("movl", {Operand{"%esi"}, Operand{"%eax"}});
  e.op("movl", {imm(vorn::kMaxRounds), Operand{"%ecx"}});
  e.op("cmpl", {Operand{"%ecx"}, Operand{"%eax"}});
  e.op("cmova", {Operand{"%ecx"}, Operand{"%eax"}});
  e.op("testl", {Operand{"%eax"}, Operand{"%eax"}});
  e.op("jnz", {Operand{".Lchain_enter"}});
  e.op("ret", {}, "n = 0: nothing to do");
  e.label(".Lchain_enter");
  e.op("pushq", {rbx}, "the state pointer lives in rbx across the calls");
  e.directive(".cfi_adjust_cfa_offset 8");
  e.directive(".cfi_offset %rbx, -16");
  e.op("movq", {rdi, rbx});
  e.op("cmpl", {imm(1u), Operand{"%eax"}});
  e.op("je", {Operand{".Lchain_1"}});
  e.op("negl", {Operand{"%eax"}});
  e.op("addl", {imm(vorn::kMaxRounds), Operand{"%eax"}}, "12 - n");
  e.op("leaq", {Mem::rip(".Lchain_entries"), rdx});
  e.op("movslq", {Operand{"(%rdx,%rax,4)"}, rax});
  e.op("addq", {rdx, rax});
  e.op("notrack jmp", {Operand{"*%rax"}});
  for (unsigned k = vorn::kMaxRounds; k >= 1; --k) {
    e.label(".Lchain_" + std::to_string(k));
    e.op("movq", {rbx, rdi});
    e.op("call", {Operand{".Lround_" + std::to_string(k)}});
  }
  e.op("popq", {rbx});
  e.directive(".cfi_adjust_cfa_offset -8");
  e.directive(".cfi_restore %rbx");
  e.op("ret", {});
  m.endFunction(name);

  Emitter &d = m.data();
  d.blank();
  d.comment("entry points of the chain for n = 12 .. 2, indexed by 12 - n");
  d.directive(".p2align 2");
  d.label(".Lchain_entries");
  for (unsigned k = vorn::kMaxRounds; k >= 2; --k)
    d.directive(".long .Lchain_" + std::to_string(k) + " - .Lchain_entries");
}

// ======================================================== fused absorbing

// The EDMC step on every block with the state in registers: add the block,
// copy the capacity, six rounds, feed the copy forward, six rounds.
void emitAbsorbKernel(Module &m, unsigned rate) {
  if (rate % 32 != 24 || rate >= G::stateBytes)
    fail("a rate must end 24 bytes into a plane");
  const unsigned boundary = rate / 32;
  const std::string name = "vorn_absorb_blocks_edmc_r" + std::to_string(rate);
  const std::string tag = ".Lr" + std::to_string(rate);
  const VectorRoles r{{Ymm{0}, Ymm{1}, Ymm{2}, Ymm{3}, Ymm{4}},
                      {Ymm{10}, Ymm{11}, Ymm{12}}};
  const std::array<Ymm, kPlanes> copy = {Ymm{5}, Ymm{6}, Ymm{7}, Ymm{8}, Ymm{9}};
  const unsigned firstRc = vorn::kMaxRounds - 6;

  m.beginFunction(name, "EDMC steps on whole blocks of " + std::to_string(rate) +
                            " bytes");
  Emitter &e = m.code();
  Avx2 v(e);
  e.comment("no blocks: the state is left alone and blocks is not read");
  e.op("testq", {rdx, rdx});
  e.op("jz", {Operand{tag + "_done"}});
  v.comment("load the five planes");
  for (unsigned y = 0; y < kPlanes; ++y) v.load(r.a[y], plane(rdi, y));
  e.directive(".p2align 4");
  e.label(tag + "_block");
  v.comment("add the block: " +
            (boundary == 0 ? std::string()
                           : "planes 0.." + std::to_string(boundary - 1) +
                                 " whole, ") +
            "lanes 0..2 of plane " + std::to_string(boundary) +
            " as a 16-byte and an 8-byte piece");
  for (unsigned y = 0; y < boundary; ++y) v.xor_(r.a[y], r.a[y], plane(rsi, y));
  const Ymm piece = r.t[0], tail = r.t[1];
  e.op("vmovdqu", {Mem::at(rsi, static_cast<int>(32 * boundary)), piece.xmm()});
  e.op("vmovq", {Mem::at(rsi, static_cast<int>(32 * boundary + 16)), tail.xmm()});
  e.op("vinserti128", {imm(1u), tail.xmm(), piece, piece});
  v.xor_(r.a[boundary], r.a[boundary], piece);
  v.comment("feed-forward copy of the capacity: lane 3 of plane " +
            std::to_string(boundary) + " and the planes after it");
  v.and_(copy[boundary], r.a[boundary], Mem::rip("capm24"));
  for (unsigned y = boundary + 1; y < kPlanes; ++y) v.move(copy[y], r.a[y]);
  vectorRounds(v, r, 6, firstRc);
  v.comment("feed the capacity forward");
  for (unsigned y = boundary; y < kPlanes; ++y) v.xor_(r.a[y], r.a[y], copy[y]);
  vectorRounds(v, r, 6, firstRc);
  v.comment("next block");
  e.op("addq", {imm(rate), rsi});
  e.op("decq", {rdx});
  e.op("jnz", {Operand{tag + "_block"}});
  v.comment("store the five planes");
  for (unsigned y = 0; y < kPlanes; ++y) v.store(plane(rdi, y), r.a[y]);
  e.op("vzeroupper", {});
  e.label(tag + "_done");
  e.op("ret", {});
  m.endFunction(name);
}

// ================================================== Vorn-1536 vector round
//
// A Vorn-1536 plane is eight lanes, so it takes two registers: its low
// half-plane (lanes 0..3) and its high half-plane (element j holds lane
// 4 + j). A lane move within a plane crosses between the halves: both halves
// are permuted in place, then two blends pick each new half's elements from
// the register that holds them. The half-planes change registers as the
// round goes (a blend writes a new half into a free register), so a file of
// the ten registers keeps track of which one holds which half-plane.
using W = vorn::Vorn1536Geometry;
constexpr unsigned kHalfLanes = 4;  // 64-bit elements of a register
static_assert(W::lanes == 2 * kHalfLanes, "a plane is two registers");

// One plane as a pair of registers.
struct HalfPlanes {
  Ymm lo, hi;
};

class HalfPlaneFile {
 public:
  // The six half-planes and at most four more: no stack is ever needed.
  static constexpr int kRegisters = 10;

  HalfPlaneFile() {
    for (unsigned y = 0; y < W::planes; ++y)
      plane[y] = {Ymm{static_cast<int>(2 * y)}, Ymm{static_cast<int>(2 * y + 1)}};
    for (int n = kRegisters - 1; n >= static_cast<int>(2 * W::planes); --n)
      free_.push_back(Ymm{n});
  }

  std::array<HalfPlanes, W::planes> plane;

  Ymm take() {
    if (free_.empty()) fail("Vorn-1536 round: more than ten vector registers");
    const Ymm r = free_.back();
    free_.pop_back();
    const size_t live = kRegisters - free_.size();
    if (live > peak_) peak_ = live;
    if (r.n > highest_) highest_ = r.n;
    return r;
  }
  void give(Ymm r) { free_.push_back(r); }
  // The most registers live at once, and the highest register number used.
  size_t peak() const { return peak_; }
  int highest() const { return highest_; }

 private:
  std::vector<Ymm> free_;
  size_t peak_ = 2 * W::planes;
  int highest_ = 2 * W::planes - 1;
};

Mem halfPlane(Gpr base, unsigned y, bool high) {
  return Mem::at(base, static_cast<int>(64 * y + (high ? 32 : 0)));
}

// VPERMQ control that gives new element j the old element (j + shift) mod 4
// of the same register.
unsigned halfShift(unsigned shift) {
  unsigned control = 0;
  for (unsigned j = 0; j < kHalfLanes; ++j)
    control |= ((j + shift) % kHalfLanes) << (2 * j);
  return control;
}

// VPBLENDD control that takes the 64-bit elements from..3 from the second
// source and elements 0..from-1 from the first.
unsigned elementsFrom(unsigned from) {
  unsigned control = 0;
  for (unsigned j = from; j < kHalfLanes; ++j) control |= 3u << (2 * j);
  return control;
}

// New lane x of a plane takes old lane (x + shift) mod 8. Both halves are
// permuted by shift mod 4; each moved half then holds the right lanes up to
// the point where they wrap, and the other moved half holds the rest. A
// shift of 4 or more starts each new half from the other half-plane.
void moveLanes(Avx2 &v, HalfPlaneFile &f, HalfPlanes &p, unsigned shift) {
  const unsigned within = shift % kHalfLanes;
  const bool crossed = shift % W::lanes >= kHalfLanes;
  if (within == 0) {
    if (crossed) std::swap(p.lo, p.hi);  // whole halves: only the roles move
    return;
  }
  v.permq(p.lo, p.lo, halfShift(within));
  v.permq(p.hi, p.hi, halfShift(within));
  const Ymm first = crossed ? p.hi : p.lo, other = crossed ? p.lo : p.hi;
  const unsigned wrapped = elementsFrom(kHalfLanes - within);
  const Ymm lo = f.take();
  v.blendd(lo, first, other, wrapped);
  v.blendd(other, other, first, wrapped);
  f.give(first);
  p = {lo, other};
}

// rotl(p, r) on both halves of a plane.
void rotlPlane(Avx2 &v, HalfPlaneFile &f, const HalfPlanes &p, unsigned r) {
  if (isByteRotation(r)) {
    rotl(v, p.lo, p.lo, r, p.lo);
    rotl(v, p.hi, p.hi, r, p.hi);
    return;
  }
  const Ymm t = f.take();
  rotl(v, p.lo, p.lo, r, t);
  rotl(v, p.hi, p.hi, r, t);
  f.give(t);
}

// iota: the whole 32-byte row into the low half of plane 0.
void iota1536(Avx2 &v, HalfPlaneFile &f, Operand row, const std::string &what) {
  v.comment("iota: " + what + " into lanes 0..3 of plane 0");
  v.xor_(f.plane[0].lo, f.plane[0].lo, row);
}

// chi along the columns, one plane after the other in place: with three
// planes the updated plane 0 gives plane 1 the same term as the old one,
// and the updated planes 0 and 1 give plane 2 the same as the old ones,
// since ~c & c is zero. The low and the high halves run side by side.
void chi1536(Avx2 &v, HalfPlaneFile &f) {
  static_assert(W::planes == 3, "chi in place needs three planes");
  v.comment("chi: a(y) ^= ~a(y+1) & a(y+2), plane by plane in place");
  const Ymm tlo = f.take(), thi = f.take();
  auto &a = f.plane;
  for (unsigned y = 0; y < W::planes; ++y) {
    const unsigned y1 = (y + 1) % W::planes, y2 = (y + 2) % W::planes;
    v.andn(tlo, a[y1].lo, a[y2].lo);
    v.andn(thi, a[y1].hi, a[y2].hi);
    v.xor_(a[y].lo, a[y].lo, tlo);
    v.xor_(a[y].hi, a[y].hi, thi);
  }
  f.give(thi);
  f.give(tlo);
}

// rho within each plane: new lane x takes lane x + s_y, rotated by r_y.
void rho1536(Avx2 &v, HalfPlaneFile &f) {
  v.comment("rho: lane x takes lane x + s_y, rotated left by r_y");
  for (unsigned y = 0; y < W::planes; ++y) {
    if (W::rhoRotation[y] != 0) rotlPlane(v, f, f.plane[y], W::rhoRotation[y]);
    if (W::rhoOffset[y] != 0) moveLanes(v, f, f.plane[y], W::rhoOffset[y]);
  }
}

// theta: the parity of column x - 1, rotated twice, into every lane of
// column x. The parities are a plane of their own, moved like one.
void theta1536(Avx2 &v, HalfPlaneFile &f) {
  v.comment("theta: column parities");
  const auto &a = f.plane;
  HalfPlanes d{f.take(), f.take()};
  v.xor_(d.lo, a[0].lo, a[1].lo);
  v.xor_(d.hi, a[0].hi, a[1].hi);
  for (unsigned y = 2; y < W::planes; ++y) {
    v.xor_(d.lo, d.lo, a[y].lo);
    v.xor_(d.hi, d.hi, a[y].hi);
  }
  v.comment("theta: column x takes the parity of column x - 1");
  moveLanes(v, f, d, W::lanes - 1);
  for (const bool high : {false, true}) {
    v.comment(std::string("theta: effect on columns ") +
              (high ? "4..7" : "0..3"));
    const Ymm p = high ? d.hi : d.lo;
    const Ymm e = f.take();
    const Ymm t = f.take();
    rotl(v, e, p, W::thetaRotation[0], t);
    rotl(v, p, p, W::thetaRotation[1], t);
    f.give(t);
    v.xor_(e, e, p);
    f.give(p);
    for (unsigned y = 0; y < W::planes; ++y) {
      const Ymm h = high ? a[y].hi : a[y].lo;
      v.xor_(h, h, e);
    }
    f.give(e);
  }
}

void vectorRound1536(Avx2 &v, HalfPlaneFile &f, Operand row,
                     const std::string &what) {
  iota1536(v, f, row, what);
  chi1536(v, f);
  rho1536(v, f);
  theta1536(v, f);
  rho1536(v, f);
}

void loadHalfPlanes(Avx2 &v, const HalfPlaneFile &f) {
  v.comment("load the six half-planes");
  for (unsigned y = 0; y < W::planes; ++y) {
    v.load(f.plane[y].lo, halfPlane(rdi, y, false));
    v.load(f.plane[y].hi, halfPlane(rdi, y, true));
  }
}

void storeHalfPlanes(Avx2 &v, const HalfPlaneFile &f) {
  v.comment("store the six half-planes");
  for (unsigned y = 0; y < W::planes; ++y) {
    v.store(halfPlane(rdi, y, false), f.plane[y].lo);
    v.store(halfPlane(rdi, y, true), f.plane[y].hi);
  }
}

// vorn1536_p12: the state loaded once, twelve rounds with the module's rows
// RC0 .. RC11, stored once. vorn1536_round: one round whose row is the
// caller's, at rsi. Both use ymm0..ymm9 and no general-purpose register but
// their arguments.
void emitVorn1536Kernels(Module &m) {
  const unsigned rounds = constantRows(m, 0);
  byteRotationMasks(m, roundRotations<W>());

  size_t perRound = 0, peak = 0;
  int highest = 0;
  {
    m.beginFunction("vorn1536_p12", "12 rounds, RC[0] .. RC[11]");
    Avx2 v(m.code());
    HalfPlaneFile f;
    loadHalfPlanes(v, f);
    for (unsigned k = 0; k < rounds; ++k) {
      v.comment("round " + std::to_string(k + 1) + " of " +
                std::to_string(rounds) + ", constant " + hex(vorn::RC[k]));
      const size_t before = m.code().instructions();
      vectorRound1536(v, f, Mem::rip(rowName(k)), rowName(k));
      perRound = m.code().instructions() - before;
    }
    storeHalfPlanes(v, f);
    m.code().op("vzeroupper", {});
    m.code().op("ret", {});
    m.endFunction("vorn1536_p12");
    peak = f.peak();
    highest = f.highest();
  }
  {
    m.beginFunction("vorn1536_round",
                    "one round; the 32-byte row at rsi is iota's constant");
    Avx2 v(m.code());
    HalfPlaneFile f;
    loadHalfPlanes(v, f);
    vectorRound1536(v, f, Mem::at(rsi, 0), "the row");
    storeHalfPlanes(v, f);
    m.code().op("vzeroupper", {});
    m.code().op("ret", {});
    m.endFunction("vorn1536_round");
    peak = std::max(peak, f.peak());
    highest = std::max(highest, f.highest());
  }
  m.note("one round: " + std::to_string(perRound) +
         " instructions; vector registers ymm0..ymm" + std::to_string(highest) +
         ", at most " + std::to_string(peak) + " live");
}

// =================================================================== modules

void emitPermute12(Module &m) { emitWholePermutation(m, "vorn_permute12", 0); }

void emitPermute6(Module &m) {
  emitWholePermutation(m, "vorn_permute6", vorn::kMaxRounds - 6);
}

void emitRoundKernels(Module &m) {
  for (unsigned k = vorn::kMaxRounds; k >= 1; --k) emitRoundKernel(m, k);
  emitRoundChain(m, "Vorn1280_avx2_Permute_Nrounds");
}

void emitAbsorbKernels(Module &m) {
  roundRows(m, vorn::kMaxRounds - 6);
  m.row("capm24", {0, 0, 0, ~uint64_t{0}},
        "keeps lane 3 of a plane, the capacity part of the boundary plane");
  for (int digestBits : vorn::sponge::kDigestBits)
    emitAbsorbKernel(m, vorn::sponge::rateBytes(G::stateBytes, digestBits));
}

struct ModuleEntry {
  const char *name;
  void (*emit)(Module &);
};

const ModuleEntry kModules[] = {
    {"vorn_permute12", emitPermute12},
    {"vorn_permute6", emitPermute6},
    {"vorn_gen_rounds", emitRoundKernels},
    {"vorn_absorb_edmc", emitAbsorbKernels},
    {"vorn1536_kernels", emitVorn1536Kernels},
    {"vorn1280_avx512_kernels", emitVorn1280Avx512},
    {"vorn1536_avx512_kernels", emitVorn1536Avx512},
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) fail("usage: vorn_gen <module> <output.s>");
  for (const ModuleEntry &entry : kModules) {
    if (std::string_view(argv[1]) != entry.name) continue;
    Module m(entry.name);
    entry.emit(m);
    const std::string text = m.text();
    FILE *out = std::fopen(argv[2], "w");
    if (out == nullptr) fail(std::string("cannot write ") + argv[2]);
    const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !ok) fail(std::string("cannot write ") + argv[2]);
    return 0;
  }
  fail(std::string("unknown module ") + argv[1]);
}
