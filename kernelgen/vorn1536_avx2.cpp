// The Vorn-1536 AVX2 generator of vorn_gen: a plane on two half-plane
// registers, the vector round one function per step, the whole permutation
// vorn1536_p12 and the one-round kernel vorn1536_round.
#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "core/vorn_params.h"
#include "kernelgen/avx2.h"
#include "kernelgen/generators.h"

namespace vorn::gen::v1536 {
namespace {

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
void iota(Avx2 &v, HalfPlaneFile &f, Operand row, const std::string &what) {
  v.comment("iota: " + what + " into lanes 0..3 of plane 0");
  v.xor_(f.plane[0].lo, f.plane[0].lo, row);
}

// chi along the columns, one plane after the other in place: with three
// planes the updated plane 0 gives plane 1 the same term as the old one,
// and the updated planes 0 and 1 give plane 2 the same as the old ones,
// since ~c & c is zero. The low and the high halves run side by side.
void chi(Avx2 &v, HalfPlaneFile &f) {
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
void rho(Avx2 &v, HalfPlaneFile &f) {
  v.comment("rho: lane x takes lane x + s_y, rotated left by r_y");
  for (unsigned y = 0; y < W::planes; ++y) {
    if (W::rhoRotation[y] != 0) rotlPlane(v, f, f.plane[y], W::rhoRotation[y]);
    if (W::rhoOffset[y] != 0) moveLanes(v, f, f.plane[y], W::rhoOffset[y]);
  }
}

// theta: the parity of column x - 1, rotated twice, into every lane of
// column x. The parities are a plane of their own, moved like one.
void theta(Avx2 &v, HalfPlaneFile &f) {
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

void roundStep(Avx2 &v, HalfPlaneFile &f, Operand row,
                     const std::string &what) {
  iota(v, f, row, what);
  chi(v, f);
  rho(v, f);
  theta(v, f);
  rho(v, f);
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

}  // namespace

// their arguments.
void emitKernels(Module &m) {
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
      roundStep(v, f, Mem::rip(rowName(k)), rowName(k));
      perRound = m.code().instructions() - before;
    }
    storeHalfPlanes(v, f);
    v.zeroUpper();
    X64(m.code()).ret();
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
    roundStep(v, f, Mem::at(rsi, 0), "the row");
    storeHalfPlanes(v, f);
    v.zeroUpper();
    X64(m.code()).ret();
    m.endFunction("vorn1536_round");
    peak = std::max(peak, f.peak());
    highest = std::max(highest, f.highest());
  }
  m.note("one round: " + std::to_string(perRound) +
         " instructions; vector registers ymm0..ymm" + std::to_string(highest) +
         ", at most " + std::to_string(peak) + " live");
}

}  // namespace vorn::gen::v1536
