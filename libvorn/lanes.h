// The eight-lane engine: what libvorn's multi-buffer manager asks of a
// library that hashes eight independent messages with shared instructions,
// and the portable reference engine that does the same one lane at a time.
//
// Layout. Eight states of one width live lane-sliced in one array of
// 64-bit words: word 8 * i + j is lane i of stream j (i < 20 for Vorn-1280,
// i < 24 for Vorn-1536), so each group of eight words is one lane of all
// eight states, ready for one 512-bit load. Lane i is bytes 8i .. 8i+7 of
// the usual byte layout of the state, little-endian. The array is 64-byte
// aligned.
//
// Kernels. A library may export, per width W (1280 or 1536) and per rate R of
// that width (the block_size of each EDMC algorithm in libvorn's algorithm
// table: 88, 56, 24 for 1280; 120, 88, 56 for 1536):
//
//   void vornW_avx512_x8_absorb_edmc_rR(uint64_t *states,
//                                const unsigned char *const messages[8],
//                                uint64_t nblocks, unsigned lanes);
//     For every stream j whose bit (1 << j) is set in `lanes`: nblocks EDMC
//     steps, each absorbing the next R bytes from messages[j] (the first
//     block at messages[j] itself, no alignment). Exactly nblocks * R bytes
//     are read from each such stream's message; the messages of the other
//     streams are not read (their pointers may be null) and their words of
//     `states` are left as they were. nblocks may be 0. (A kernel may
//     prefetch a few blocks past the ones it reads, through every stream's
//     pointer: a prefetch never faults, reads nothing into the state and
//     costs an unmapped address only a look-up.)
//
//   void vornW_avx512_x8_permute12(uint64_t *states, unsigned lanes);
//     The 12-round permutation of every stream in `lanes`; the other
//     streams' words are left as they were.
//
// libvorn's batch hashing (schedule.h) uses a library's kernels for a rate
// when both the absorbing kernel of that rate and the permutation are
// exported, and only for as many streams as its catalogue row says they pay
// for (FROM). The reference engine below computes the same contract through
// the library's state interface, one stream at a time: the model the tests
// hold the kernels and stand-ins to. Only lengths steer either: which lanes
// take part and how many blocks they absorb depend on message lengths, never
// on message bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "backends/kernels/kernels.h"
#include "core/sponge.h"

namespace vorn::lib {

struct Engine;

inline constexpr unsigned kLanes = 8;
inline constexpr unsigned kAllLanes = (1u << kLanes) - 1;
inline constexpr unsigned kMaxStateWords = sponge::kMaxStateBytes / 8;
// The largest Vorn rate (width 1536, 512-bit digest).
inline constexpr unsigned kMaxRate = sponge::rateBytes(sponge::kMaxStateBytes, 512);

using LaneAbsorbKernel = void (*)(uint64_t *states,
                                  const unsigned char *const *messages,
                                  uint64_t nblocks, unsigned lanes);
using LanePermuteKernel = void (*)(uint64_t *states, unsigned lanes);
// The kernels' own declarations (backends/kernels/kernels.h) agree.
static_assert(std::is_same_v<LaneAbsorbKernel, decltype(&vorn1280_avx512_x8_absorb_edmc_r88)>);
static_assert(std::is_same_v<LanePermuteKernel, decltype(&vorn1536_avx512_x8_permute12)>);

// The eight-lane kernels a library exports, if any: absorb[R / 8] for rate R;
// `from`, the fewest streams with a step to take (blocks, or the
// permutation) per group of `group` lanes they are in that batch hashing
// gives them (the catalogue's FROM and GROUP).
struct LaneKernels {
  LaneAbsorbKernel absorb[kMaxRate / 8 + 1];
  LanePermuteKernel permute12;
  unsigned from, group;
};

// Eight lane-sliced states of the largest width, aligned for the kernels.
struct alignas(64) LaneStates {
  uint64_t words[kLanes * kMaxStateWords];
};

// Stream j's state in the usual byte layout, to and from the slices (its
// first stateBytes bytes, a multiple of 8).
inline void loadLane(const LaneStates &s, unsigned j, unsigned char *state,
                     unsigned stateBytes) {
  for (unsigned i = 0; i < stateBytes / 8; ++i)
    memcpy(state + 8 * i, &s.words[kLanes * i + j], 8);
}
inline void storeLane(LaneStates &s, unsigned j, const unsigned char *state,
                      unsigned stateBytes) {
  for (unsigned i = 0; i < stateBytes / 8; ++i)
    memcpy(&s.words[kLanes * i + j], state + 8 * i, 8);
}
// Stream j's words zeroed.
inline void wipeLane(LaneStates &s, unsigned j, unsigned stateBytes) {
  for (unsigned i = 0; i < stateBytes / 8; ++i) s.words[kLanes * i + j] = 0;
}

// The lane kernels of one library for one rate, if it has both.
class LaneEngine {
 public:
  LaneEngine() = default;
  LaneEngine(const Engine &engine, unsigned rate);

  // The kernel contract above, for this engine's rate; only where
  // usesKernels() (the scheduler gives the lanes nothing otherwise).
  void absorb(LaneStates &s, const unsigned char *const *messages,
              uint64_t nblocks, unsigned lanes) const;
  void permute12(LaneStates &s, unsigned lanes) const { permute12_(s.words, lanes); }

  bool usesKernels() const { return absorb_ != nullptr; }

 private:
  LaneAbsorbKernel absorb_ = nullptr;
  LanePermuteKernel permute12_ = nullptr;
};

// The reference engine: the kernel contract through the library's state
// interface, one stream at a time.
void referenceAbsorb(const Engine &engine, unsigned rate, LaneStates &s,
                     const unsigned char *const *messages, uint64_t nblocks,
                     unsigned lanes);
void referencePermute12(const Engine &engine, LaneStates &s, unsigned lanes);

}  // namespace vorn::lib
