// What the lane kernels of vorn_gen share (avx512_x8.cpp, avx2_x8.cpp): a
// width as lane-sliced states see it, and the plan of deferred rotations.
//
// Lane-sliced, one register holds the same lane of several states, so rho's
// lane moves are only a choice of register and the round's cost is chi, the
// parities, theta's effect and the rotations.
//
// Deferred rotations. A lane's register may hold the lane rotated right by
// its offset: lane = rotl(register, offset). chi and the parity only need
// the lanes they join to share an offset; rho's rotation only changes the
// offset of the lanes it moves; theta's two rotations of the parity take it
// into the frame of the column it goes to; iota's constant is rotated into
// lane 0's frame. So a rotation is emitted only where lanes of different
// offsets meet (and where the lanes leave the registers, at offset 0), and
// each round picks the offsets whose rotations cost least (planRound), by a
// cost per rotation that the instruction set gives.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kernelgen/emitter.h"
#include "kernelgen/geometry.h"

namespace vorn::gen {

// One width as the lane kernels see it.
struct Width : Geometry {
  unsigned lanes = 0;
  unsigned words() const { return planes * lanes; }
  // Lane (x, y), indices taken modulo the geometry.
  unsigned at(unsigned x, unsigned y) const {
    return lanes * (y % planes) + x % lanes;
  }
};

template <class G>
Width laneWidthOf(const std::string &prefix) {
  Width w;
  static_cast<Geometry &>(w) = geometryOf<G>(prefix);
  w.lanes = G::lanes;
  if (w.planes < 3 || w.planes % 2 == 0 || w.lanes * 8 * w.planes != w.stateBytes)
    fail("lane kernels: unexpected geometry");
  return w;
}

// What one rotation by `bits` (1 .. 63) costs.
using RotationCost = std::function<unsigned(unsigned bits)>;
// Every rotation alike.
inline unsigned eachRotationOne(unsigned) { return 1; }

// The offsets of one round: chi[x] for chi's column x, parity[x] for the
// lanes of column x after the first rho, its parity and its lanes after
// theta; the cost of the rotations they need.
struct RoundPlan {
  std::vector<unsigned> chi, parity;
  unsigned rotations = ~0u;
};

// The lanes' offsets after rho when column x had offset v[x] before it:
// lane (x, y) comes from column x + s_y, rotated by r_y.
inline std::vector<unsigned> rhoFrame(const Width &w, const std::vector<unsigned> &v) {
  std::vector<unsigned> out(w.words());
  for (unsigned x = 0; x < w.lanes; ++x)
    for (unsigned y = 0; y < w.planes; ++y)
      out[w.at(x, y)] = (v[(x + w.s[y]) % w.lanes] + w.r[y]) % 64;
  return out;
}

// The plans of a run of rounds that starts with every lane at offset 0;
// home(r) marks the lanes that leave round r at offset 0 (or is null).
// target[r][i]: the offset lane i is moved to as soon as round r has made
// it, the offset at which the next round's chi or the code after the round
// reads it; so every rotation of a lane follows right after the operation
// that made it.
struct Schedule {
  std::vector<RoundPlan> plan;
  std::vector<std::vector<unsigned>> target;
};
Schedule planRounds(const Width &w, unsigned rounds,
                    const std::function<const std::vector<bool> *(unsigned)> &home,
                    const RotationCost &cost = eachRotationOne);

// The plans of `rounds` rounds run over and over (a loop): the lanes leave
// the last round at the offsets the first one reads, target[rounds - 1].
// What the offsets cost besides the rounds, once for every `repeats` passes
// of the rounds, is entry(plans), the offsets of every round (the
// rotations of words that join the lanes). The plan is the
// cheapest a seeded local search finds (every offset of every round tried
// in turn, and whole rounds turned by a constant, from all zeros and from
// the plans of the shorter cycles whose length divides this one's, then
// kicked at random and descended again): the same plan on every build. The
// shorter cycles' plans are kept per width, for the cost of the first call.
Schedule planCycle(const Width &w, unsigned rounds, const RotationCost &cost,
                   const std::function<unsigned(const std::vector<RoundPlan> &)> &entry,
                   unsigned repeats = 1);

}  // namespace vorn::gen
