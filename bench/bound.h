// The least number of core cycles the Vorn-1280 plane-per-vector round can
// take when nothing overlaps it but its own independent operations: the
// longest dependency chain through the round, given each instruction's
// latency. Every plane is one vector; each operation may start once its inputs
// are ready, with as many execution units as it wants (the round needs about
// 54 vector operations, the chain well over 14 cycles, so the four vector
// pipes of current cores are not the limit). kernelgen/DESIGN.md derives the same
// numbers by hand.
#pragma once

#include <algorithm>
#include <array>
#include <vector>

#include "core/vorn_params.h"

namespace vorn::bench {

struct Latencies {
  double xor_, andn, or_, shift, shufb, permq;
};

using G1280 = vorn::Vorn1280Geometry;
using PlaneTimes = std::array<double, G1280::planes>;

// The times at which each plane's value is ready, through one round.
class RoundChain {
 public:
  explicit RoundChain(const Latencies &l) : l_(l) {}

  PlaneTimes round(const PlaneTimes &a) const {
    constexpr unsigned n = G1280::planes;
    // iota, then chi from the values before the step (plane 0 with the
    // constant): b(y) = a(y) ^ (~a(y+1) & a(y+2)).
    PlaneTimes in = a;
    in[0] += l_.xor_;
    PlaneTimes b;
    for (unsigned y = 0; y < n; ++y) {
      const double andn = std::max(in[(y + 1) % n], in[(y + 2) % n]) + l_.andn;
      b[y] = std::max(in[y], andn) + l_.xor_;
    }
    b = rho(b);
    // theta: the parity of the five planes as the best tree of XORs (always
    // join the two values ready first), the column shift, the two rotations
    // joined by an XOR, and the effect into every plane.
    std::vector<double> parity(b.begin(), b.end());
    while (parity.size() > 1) {
      std::sort(parity.begin(), parity.end());
      const double joined = std::max(parity[0], parity[1]) + l_.xor_;
      parity.erase(parity.begin(), parity.begin() + 2);
      parity.push_back(joined);
    }
    const double q = parity[0] + l_.permq;
    const double e = std::max(rotate(q, G1280::thetaRotation[0]),
                              rotate(q, G1280::thetaRotation[1])) +
                     l_.xor_;
    for (double &v : b) v = std::max(v, e) + l_.xor_;
    return rho(b);
  }

  // The critical path of `rounds` rounds on planes all ready at 0.
  double rounds(unsigned count) const {
    PlaneTimes t{};
    for (unsigned i = 0; i < count; ++i) t = round(t);
    return last(t);
  }

  // Cycles per round in a long chain of rounds (the rounds of one message
  // one after another).
  double perRound() const {
    PlaneTimes t{};
    for (int i = 0; i < 32; ++i) t = round(t);
    const double before = last(t);
    for (int i = 0; i < 64; ++i) t = round(t);
    return (last(t) - before) / 64;
  }

  // Cycles per block of a long run of the fused absorbing kernel with the
  // given boundary plane: the block XORed into planes 0..boundary, six
  // rounds, the saved capacity XORed into planes boundary..4, six rounds.
  double perFusedBlock(unsigned boundary) const {
    PlaneTimes t{};
    auto block = [&] {
      for (unsigned y = 0; y <= boundary; ++y) t[y] += l_.xor_;
      PlaneTimes saved = t;
      saved[boundary] += l_.xor_;  // the masked copy: an AND, as fast as XOR
      for (int r = 0; r < 6; ++r) t = round(t);
      for (unsigned y = boundary; y < G1280::planes; ++y)
        t[y] = std::max(t[y], saved[y]) + l_.xor_;
      for (int r = 0; r < 6; ++r) t = round(t);
    };
    for (int i = 0; i < 4; ++i) block();
    const double before = last(t);
    for (int i = 0; i < 8; ++i) block();
    return (last(t) - before) / 8;
  }

 private:
  static double last(const PlaneTimes &t) {
    return *std::max_element(t.begin(), t.end());
  }
  double rotate(double ready, unsigned bits) const {
    if (bits == 0) return ready;
    if (bits % 8 == 0) return ready + l_.shufb;
    return ready + l_.shift + l_.or_;  // both shifts at once, then the OR
  }
  PlaneTimes rho(PlaneTimes b) const {
    for (unsigned y = 0; y < G1280::planes; ++y) {
      if (G1280::rhoOffset[y] != 0) b[y] += l_.permq;
      b[y] = rotate(b[y], G1280::rhoRotation[y]);
    }
    return b;
  }

  Latencies l_;
};

// The same bound for the composed round of the AVX-512 kernels (see
// kernelgen/avx512_round.h). What remains on the critical path of one round:
//   - Vorn-1536, chi per plane in the parity's frame, one output per plane
//     moved into the next round's versions: the chi (vpternlogq), plane 1's
//     rotation before the parity, the parity (vpternlogq), a rotation of the
//     parity, the output's vpternlogq, its lane move (valignq zmm);
//   - Vorn-1280, every chi in one frame, the parity moved first: the chi, the
//     first rho's rotation and lane move of the parity's terms, the two
//     vpternlogq of the five-plane parity, the parity's lane move (valignq
//     ymm), a rotation, the output's vpternlogq.
// Every logic operation counts as a vpternlogq with its latest input in the
// destination slot (a plain XOR takes as long). A block of a fused kernel
// adds the XOR of the message into the carried state.
struct Avx512Latencies {
  double tern, rotate, alignZmm, alignYmm;
};

inline double avx512RoundBound(const Avx512Latencies &l, unsigned width) {
  if (width == 1536) return l.alignZmm + 2 * l.rotate + 3 * l.tern;
  return 2 * l.alignYmm + 2 * l.rotate + 4 * l.tern;
}

inline double avx512BlockBound(const Avx512Latencies &l, unsigned width) {
  return 12 * avx512RoundBound(l, width) + l.tern;
}

}  // namespace vorn::bench
