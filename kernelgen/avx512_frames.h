// The frame model of vorn_gen's AVX-512 kernels: one width's shape (the
// vector registers a plane fills and how its lanes sit in them), the keys
// and versions of planes, and the lane moves and rotations between frames,
// with the module's constants made on first use. avx512_round.h builds the
// round on it, avx512_kernels.cpp the kernels.
//
// Lane frames. A register holds a plane "in frame f, rotated by rho" when its
// element j is rotl(lane (j + f) mod L, rho). Lane moves (valignq) and
// rotations (vprolq) only change the frame and the rotation, so the generator
// does not put planes back into lane order: it tracks every value's frame and
// rotation and moves a value only where two of them must meet lane by lane
// (the three planes of a chi, the planes of a parity, the terms of an output
// plane). A round's chi of plane y is taken in a frame and rotation of its
// own (its "chi key"), and reads each plane in that key (the plane's
// "versions"); avx512_round.h says how a round makes the versions that the
// next round's chi read. Memory holds the lanes in order (frame 0).
//
// Register layout. Element j of a value need not sit at position j of its
// register: a shape may keep lanes x and x + 4 of an 8-lane plane in one
// 128-bit block and the even lanes in the low half (positions 0 to 7 hold
// elements 0, 4, 2, 6, 1, 5, 3, 7). A move by 4 is then a swap inside every
// block (vpshufd: 2 cycles on Zen 5, not on the lane-move pipes), moves by 2
// and 6 stay inside the 256-bit halves (vpermq with an immediate), and odd
// moves take vpermq with an index kept in a register for the whole kernel
// (as slow as valignq). The state and the message words are then permuted
// on their way in and out. The one-message kernels keep the lanes in order
// (valignq for every move); the two-message Vorn-1536 kernels use this one.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "kernelgen/avx512_layer.h"
#include "kernelgen/emitter.h"
#include "kernelgen/geometry.h"

namespace vorn::gen::avx512 {

// One width as these kernels see it.
struct Shape : VectorFile, Geometry {
  bool perPlaneChi;   // the chi-key layout (avx512_round.h)
  bool planeOutputs;  // how a round's outputs reach the versions (ditto)
  // The register layout: element j of a value sits at position order[j]
  // of its register (empty: at position j).
  std::vector<unsigned> order;
  unsigned planeBytes() const { return 8 * lanes; }
  unsigned pos(unsigned j) const { return order.empty() ? j : order[j]; }
  unsigned elementAt(unsigned p) const {
    for (unsigned j = 0; j < lanes; ++j)
      if (pos(j) == p) return j;
    fail("AVX-512 kernels: a layout must be a permutation");
  }
  // Where each position of a value moved by `move` lanes takes its element
  // from: position p holds element (elementAt(p) + move) mod L.
  std::vector<unsigned> moveSources(unsigned move) const {
    std::vector<unsigned> src(lanes);
    for (unsigned p = 0; p < lanes; ++p) src[p] = pos((elementAt(p) + move) % lanes);
    return src;
  }
  // A mask register's value for the elements in `elements`.
  unsigned positions(unsigned elements) const {
    unsigned bits = 0;
    for (unsigned j = 0; j < lanes; ++j)
      if (elements >> j & 1) bits |= 1u << pos(j);
    return bits;
  }
  unsigned mask() const { return (1u << lanes) - 1; }
};

template <class G>
Shape shapeOf(const std::string &prefix, const std::string &reg,
              double alignLatency, bool perPlaneChi, bool planeOutputs,
              std::vector<unsigned> order = {}) {
  Shape s;
  static_cast<Geometry &>(s) = geometryOf<G>(prefix);
  s.lanes = G::lanes;
  s.reg = reg;
  s.alignLatency = alignLatency;
  s.perPlaneChi = perPlaneChi;
  s.planeOutputs = planeOutputs;
  s.order = std::move(order);
  if (!s.order.empty() && (s.order.size() != s.lanes || s.order[0] != 0))
    fail("AVX-512 kernels: a layout must keep element 0 at position 0");
  if (s.planes < 3 || s.lanes * 8 * s.planes != s.stateBytes)
    fail("AVX-512 kernels: unexpected geometry");
  if (s.lanes != (reg == "zmm" ? 8u : 4u))
    fail("AVX-512 kernels: a plane must fill one register");
  return s;
}

// Plane z of a state in memory at `base`.
inline Mem planeAt(Gpr base, const Shape &sh, unsigned z) {
  return Mem::at(base, static_cast<int>(sh.planeBytes() * z));
}

// Where a block of `rate` bytes lies in the planes of a state: fullPlanes
// whole planes, then the first partLanes lanes of the boundary plane (the
// first plane with capacity lanes); the message fills msgPlanes planes.
struct BlockPlanes {
  unsigned fullPlanes, partLanes, boundary, msgPlanes;
};
// Fails unless the rate is whole lanes inside the state.
BlockPlanes blockPlanes(const Shape &sh, unsigned rate);

// A plane's version: the plane in frame f, rotated left by rho.
struct Key {
  unsigned z, f, rho;
  auto operator<=>(const Key &) const = default;
};
struct Version {
  Key key;
  V v;
};
using Versions = std::vector<Version>;

// The key in which a round takes the chi of plane y: frame and rotation.
struct ChiKey {
  unsigned f, rho;
};

// v mod m, in 0 .. m - 1 for negative v as well.
unsigned mod(long v, unsigned m);

// The versions that a round with these chi keys reads: plane z for every chi
// y with z in {y, y+1, y+2}, one entry per read.
std::vector<Key> keysRead(const Shape &sh, const std::vector<ChiKey> &k);

// The chi keys of a round whose parity is taken in frame p.
std::vector<ChiKey> chiKeys(const Shape &sh, unsigned p);

// The parity frame of a round with chi keys k: the one that needs the
// fewest lane moves of the chi results.
unsigned parityFrame(const Shape &sh, const std::vector<ChiKey> &k);

// The frames of one module: its shape, its constants (made on first use)
// and the lane moves between frames in the register layout.
class Frames {
 public:
  Frames(Module &m, const Shape &sh) : m_(m), sh_(sh) {}

  // A constant row: rotl(value, rho) in lane (-f) mod L, zeros elsewhere, so
  // that it XORs value into lane 0 of a plane held in frame f rotated by rho.
  Mem row(uint64_t value, unsigned f, unsigned rho);
  Mem maskWord(const std::string &name, unsigned bits, const std::string &note);
  // The mask words of a block's boundary plane with n message lanes: the
  // message's lanes, for the load from memory, and the capacity's (lanes n
  // and up) in lane order, for a value in the register layout.
  Mem messageLanes(unsigned n);
  Mem capacityLanes(unsigned n);
  // The table of rows RC[0] .. RC[11] for the N-round loop, each in lane 0
  // (f = 0, no zeroRow); with zeroRow, the twelve rows and a row of zeros in
  // lane 0 of frame f (lane -f of the row), then the same thirteen in lane
  // order (from byte 13 * planeBytes on).
  std::string rowTable(unsigned f = 0, bool zeroRow = false);

  // Lane moves and rotations in the register layout: element j of the
  // result is element (j + move) mod L of v, rotated left by rot.
  V transform(Vec &c, V v, unsigned rot, unsigned move, int uses, int k = 0);
  // From memory's lane order into frame f, rotated left by rot.
  V fromMemory(Vec &c, V v, unsigned rot, unsigned f, int uses, int k = 0);
  // From frame f into memory's lane order, rotated left by rot.
  V toMemory(Vec &c, V v, unsigned rot, unsigned f, int uses);
  // Loads the indices of the lane moves that need one (a kernel calls it
  // first, so that no loop reloads them).
  void keepMoves(Vec &c);

  // Versions for the keys `out` from one value per plane as loaded, made in
  // the order of `out`.
  Versions fromPlain(Vec &c, const std::vector<V> &plain, const std::vector<Key> &out);
  // The plane z in frame 0 from one of its versions (which stays), masked.
  V toPlain(Vec &c, const Version &from, int uses, int k = 0) {
    c.retain(from.v, 1);
    return transform(c, from.v, 64 - from.key.rho % 64,
                     sh_.lanes - from.key.f % sh_.lanes, uses, k);
  }

  Module &module() { return m_; }
  const Shape &shape() const { return sh_; }

 private:
  // Element j of the result takes position src[j] of v, by the cheapest
  // instruction that does it; an index kept in a register when `keep`.
  V permuteLanes(Vec &c, V v, const std::vector<unsigned> &src, int uses, int k, bool keep);
  Mem indexTable(const std::vector<unsigned> &src);

  Module &m_;
  const Shape &sh_;
  std::set<std::string> made_;
};

}  // namespace vorn::gen::avx512
