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
//   - per plane: chi y in frame p + s_y, so that its result is b_y in frame
//     p (rotated by r_y, one vprolq, where r_y is not 0) and the parity is
//     one vpternlogq away (Vorn-1536: three planes, each read by every chi,
//     so nine versions);
//   - common: every chi in one frame, the parity's terms moved and rotated
//     after the chi (Vorn-1280: five planes, whose per-plane layout would need
//     fifteen versions and more lane moves than the one-move path saves).
// And the outputs reach the versions the next round reads in one of two ways
// (Shape::planeOutputs):
//   - theta's effect moved (Vorn-1280): P moved into each frame an output
//     needs, rotated there by both of its rotations, the two terms and the
//     early term joined by one vpternlogq per version (three lane moves of P
//     and ten rotations);
//   - the outputs moved (Vorn-1536): one output per plane, in the frame
//     p + 1 - s_z where theta's effect needs no lane move (four rotations of
//     P serve all three planes), then lane moves of each output into the
//     versions. The next round's parity frame p + 1 leaves one version of
//     every plane where the output is, so a round is six lane moves on the
//     path, three for the early terms, six rotations, seven vpternlogq and
//     the constant's XOR: 23 instructions, where the effect moved into nine
//     versions took 41 (kernelgen/DESIGN.md has the comparison).
// The lane moves into the versions go in the order the chi need them: first
// those of the chi whose result still needs a rotation before the parity
// (chiOrder, moveOrder); nothing in that order depends on instruction
// timings.
// The round constant, the message words and the feed-forward are moved into
// their frame off the path and folded into the early term of an output (or
// into the block's first XOR).
//
// Timing model (avx512_layer.h: Zen 5's numbers). The generator keeps, for
// every value, the cycle it is ready at, counting how many operations of
// each kind issue per cycle; it uses that to pick vpternlogq's destination
// operand (read a cycle later than the others on Zen 5, so the latest input
// belongs there) and the parity's order of joins, and reports the critical
// path. What it does not know (measured on Zen 5: a result of a rotation or
// lane move reaches a vpternlogq source about a cycle late, and the
// processor does not always issue in program order) is why measured rounds
// take longer than it says.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "kernelgen/avx512_frames.h"

namespace vorn::gen::avx512 {

// What is folded into a round's output planes besides its own terms: the next
// round's constant into plane 0 (a value, or a row of memory already in the
// output's frame), and a plane held in some version (the feed-forward) into
// that plane.
struct Folds {
  std::optional<uint64_t> rc;
  std::optional<Mem> rcRow;
  std::map<unsigned, Version> planes;
};

// The keys of a round's outputs when they are moved into the versions after
// (Shape::planeOutputs): plane z in frame p + 1 - s_z, not rotated, where
// theta's effect from the parity in frame p needs no lane move.
std::vector<Key> outputKeys(const Shape &sh, unsigned p);

// The order of a round's chi: first those whose result needs a rotation
// before the parity (the parity waits for them longest), then by plane.
std::vector<unsigned> chiOrder(const Shape &sh, const std::vector<ChiKey> &k);

// The order in which the versions `keys` are made by lane moves: grouped by
// the chi of chi keys `next` that reads them, in chiOrder, then any others
// (a stable sort of `keys`).
std::vector<Key> moveOrder(const Shape &sh, std::vector<Key> keys,
                           const std::vector<ChiKey> &next);

// The versions `out` from one version per plane in `from` (copies of one key
// are alike), made in moveOrder for the chi keys `next` that read them;
// `from` is used up.
Versions movedInto(Frames &fr, Vec &c, const Versions &from, const std::vector<Key> &out,
                   const std::vector<ChiKey> &next);
// The lane moves and rotations that movedInto makes from one key per plane,
// in plane order (`from`), to the versions `to`: one for each key of `to`
// that is not its plane's key in `from`.
unsigned movesInto(const std::vector<Key> &from, const std::vector<Key> &to);

// One round: `in` holds the versions that the chi keys k read (iota already
// applied); returns the versions `out` asks for (one entry per copy), with
// the folds applied. With Shape::planeOutputs an empty `out` asks for the
// outputs themselves, one version per plane in outputKeys; otherwise they
// are moved into the versions of `out`, in moveOrder for the chi keys `next`
// that read them (when given).
Versions round(Frames &fr, Vec &c, Versions in, const std::vector<ChiKey> &k,
               const std::vector<Key> &out, const Folds &folds,
               const std::vector<ChiKey> &next = {});

// Picks the parity frame of the next round that costs the fewest lane moves
// and rotations in the output step of a round with chi keys k.
unsigned bestNextFrame(const Shape &sh, const std::vector<ChiKey> &k);

// The keys of the outputs of the last of n rounds from chi keys k, each
// round's successor chosen by bestNextFrame (Shape::planeOutputs).
std::vector<Key> outputKeysAfter(const Shape &sh, std::vector<ChiKey> k, unsigned n);

// Rounds RC[first] .. RC[11] from `vs` (whose keys are those of chi keys k,
// iota of the first round applied) to versions with keys `last`; the last
// round folds `lastFolds`. Without `last`, the last round makes the versions
// that its successor's chi keys read (chosen as for every round) and k ends
// as those keys; with an empty `last`, see round(). Each round's modelled
// critical path goes to perRound, when given.
Versions rounds(Frames &fr, Vec &c, Versions vs, std::vector<ChiKey> &k,
                unsigned first, const std::optional<std::vector<Key>> &last,
                Folds lastFolds, std::vector<double> *perRound);

}  // namespace vorn::gen::avx512
