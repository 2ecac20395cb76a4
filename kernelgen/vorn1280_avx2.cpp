// The Vorn-1280 AVX2 generator of vorn_gen: one plane per ymm register, the
// vector round one function per step (iota, chi, rho, theta), the
// whole-permutation kernels vorn_permute12 and vorn_permute6, and the fused
// absorbing kernels (one description for the three rates).
#include <algorithm>
#include <array>
#include <string>

#include "core/vorn_params.h"
#include "kernelgen/avx2.h"
#include "kernelgen/generators.h"
#include "core/sponge.h"

namespace vorn::gen::v1280 {
namespace {

using G = vorn::Vorn1280Geometry;
constexpr unsigned kPlanes = G::planes;
constexpr unsigned kLanes = G::lanes;

// VPERMQ control that gives new element x the old element (x + shift) mod 4.
unsigned elementShift(unsigned shift) {
  unsigned control = 0;
  for (unsigned x = 0; x < kLanes; ++x) control |= ((x + shift) % kLanes) << (2 * x);
  return control;
}

// Roles of the vector registers of a round: the five planes, three
// temporaries. The planes keep their registers across rounds.
struct VectorRoles {
  std::array<Ymm, kPlanes> a;
  std::array<Ymm, 3> t;
};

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

void roundStep(Avx2 &v, const VectorRoles &r, const std::string &row) {
  iota(v, r, row);
  chi(v, r);
  rho(v, r);
  theta(v, r);
  rho(v, r);
}
// The constants of a module that runs rounds RC[first] .. RC[11]: its own
// rows RC0, RC1, ... and the byte-rotation masks its rounds use.
unsigned roundRows(Module &m, unsigned first) {
  const unsigned rounds = constantRows(m, first);
  byteRotationMasks(m, roundRotations<G>());
  return rounds;
}

// The rows RC0 .. RC{count-1} of the module, one round each.
void roundSteps(Avx2 &v, const VectorRoles &r, unsigned count,
                  unsigned firstRc) {
  for (unsigned k = 0; k < count; ++k) {
    v.comment("round " + std::to_string(k + 1) + " of " + std::to_string(count) +
              ", constant " + hex(vorn::RC[firstRc + k]));
    roundStep(v, r, rowName(k));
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
  roundSteps(v, r, rounds, firstRc);
  v.comment("store the five planes");
  for (unsigned y = 0; y < kPlanes; ++y) v.store(plane(rdi, y), r.a[y]);
  v.zeroUpper();
  X64(m.code()).ret();
  m.endFunction(name);
}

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
  X64 x(e);
  x.test(rdx, rdx);
  x.jump("z", tag + "_done");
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
  v.load16(piece, Mem::at(rsi, static_cast<int>(32 * boundary)));
  v.load8(tail, Mem::at(rsi, static_cast<int>(32 * boundary + 16)));
  v.insertHigh(piece, piece, tail);
  v.xor_(r.a[boundary], r.a[boundary], piece);
  v.comment("feed-forward copy of the capacity: lane 3 of plane " +
            std::to_string(boundary) + " and the planes after it");
  v.and_(copy[boundary], r.a[boundary], Mem::rip("capm24"));
  for (unsigned y = boundary + 1; y < kPlanes; ++y) v.move(copy[y], r.a[y]);
  roundSteps(v, r, 6, firstRc);
  v.comment("feed the capacity forward");
  for (unsigned y = boundary; y < kPlanes; ++y) v.xor_(r.a[y], r.a[y], copy[y]);
  roundSteps(v, r, 6, firstRc);
  v.comment("next block");
  x.add(rsi, imm(rate));
  x.dec(rdx);
  x.jump("nz", tag + "_block");
  v.comment("store the five planes");
  for (unsigned y = 0; y < kPlanes; ++y) v.store(plane(rdi, y), r.a[y]);
  v.zeroUpper();
  e.label(tag + "_done");
  x.ret();
  m.endFunction(name);
}

}  // namespace

void emitPermute12(Module &m) { emitWholePermutation(m, "vorn_permute12", 0); }

void emitPermute6(Module &m) {
  emitWholePermutation(m, "vorn_permute6", vorn::kMaxRounds - 6);
}

void emitAbsorbKernels(Module &m) {
  roundRows(m, vorn::kMaxRounds - 6);
  m.row("capm24", {0, 0, 0, ~uint64_t{0}},
        "keeps lane 3 of a plane, the capacity part of the boundary plane");
  for (int digestBits : vorn::sponge::kDigestBits)
    emitAbsorbKernel(m, vorn::sponge::rateBytes(G::stateBytes, digestBits));
}

}  // namespace vorn::gen::v1280
