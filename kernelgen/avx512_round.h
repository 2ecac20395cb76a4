// The round of vorn_gen's AVX-512 kernels, on the frame model of
// avx512_frames.h: one round from the versions its chi reads to the
// versions the next round's chi reads, and a run of rounds.
//
// The round is evaluated in its composed form. With c = chi(iota(a)), b the
// state after the first rho and P the column parities of b, output lane x of
// plane z is
//
//   rotl(c_z[x + 2 s_z], 2 r_z) ^ rotl(P[x + s_z - 1], t0 + r_z)
//                               ^ rotl(P[x + s_z - 1], t1 + r_z)
//
// (rho is linear, so the second rho of theta's effect is taken straight from
// the parity). The first term is early; only the parity waits for the whole
// round, and the last vpternlogq joins the three terms.
//
// Two layouts of chi keys are used (Shape::perPlaneChi):
//   - per plane: chi y in frame p + s_y rotated by r_y, so that its result is
//     already b_y in frame p and the parity is one vpternlogq away (Vorn-1536:
//     three planes, nine versions);
//   - common: every chi in one frame, the parity's terms moved and rotated
//     after the chi (Vorn-1280: five planes, whose per-plane layout would need
//     fifteen versions and more lane moves than the one-move path saves).
// Either way one lane move of the parity stays on the critical path per
// round. theta's effect reaches the outputs in one of two forms
// (Shape::effectFirst):
//   - moves first: P moved into each frame an output needs, rotated there by
//     both of its rotations, the two terms and the early term joined by one
//     vpternlogq (Vorn-1280: three lane moves and ten rotations);
//   - effect first: E_q = rotl(P, t0 + q) ^ rotl(P, t1 + q) for each extra
//     rotation q (r_z plus the version's rotation), then one lane move per
//     frame and the output one XOR away (Vorn-1536: six rotations, three
//     XORs and four lane moves after the parity, where moves first needs
//     five moves and twelve rotations).
// The round constant, the message words and the feed-forward are moved into
// their frame off the path and folded into an early input of the output's
// last operation (or into the block's first XOR).
//
// Timing model. The generator keeps, for every value, the cycle it is ready
// at, counting how many operations of each kind issue per cycle; it uses
// that to pick vpternlogq's destination operand (read a cycle later than the
// others, so the latest input belongs there), the parity's order of joins
// and the next round's frame, and reports the critical path. What it does
// not know (measured here: a result of a rotation or lane move reaches a
// vpternlogq source about a cycle late, and the processor does not always
// issue in program order) is why measured rounds take longer than it says.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "kernelgen/avx512_frames.h"

namespace vorn::gen::avx512 {

// What is folded into a round's output planes besides its own terms: the next
// round's constant into plane 0, and a value in lane order (the feed-forward)
// into a plane.
struct Folds {
  std::optional<uint64_t> rc;
  std::map<unsigned, V> plain;
};

// One round: `in` holds the versions that the chi keys k read (iota already
// applied); returns the versions `out` asks for (one entry per copy), with
// the folds applied.
Versions round(Frames &fr, Vec &c, Versions in, const std::vector<ChiKey> &k,
               const std::vector<Key> &out, const Folds &folds);

// Picks the parity frame of the next round that costs the fewest lane moves
// and rotations in the output step of a round with chi keys k.
unsigned bestNextFrame(const Shape &sh, const std::vector<ChiKey> &k);

// Rounds RC[first] .. RC[11] from `vs` (whose keys are those of chi keys k,
// iota of the first round applied) to versions with keys `last`; the last
// round folds `lastFolds`. Each round's modelled critical path goes to
// perRound, when given.
Versions rounds(Frames &fr, Vec &c, Versions vs, std::vector<ChiKey> k,
                unsigned first, const std::vector<Key> &last, Folds lastFolds,
                std::vector<double> *perRound);

}  // namespace vorn::gen::avx512
