// Batch hashing's scheduler: the kernels one batch computation runs on, the
// one rule that picks among them, and the passes that move every stream on.
// vorn_hash_many and the multi-buffer manager (batch.cpp) both run on it.
//
// Streams sit in kLanes slots. A slot's state is either in the lanes (lane-
// sliced, in the slots' LaneStates, for the lane kernels) or in the usual
// layout in the slot's own buffer (for the one- and two-message kernels and
// the state interface). Each pass gives every stream that has blocks ready
// its blocks, and every stream whose squeeze needs it the 12-round
// permutation, by the kernels the rule picks for the number of such streams;
// a stream's state moves into or out of the lanes when the pick changes.
// Only counts steer the pick, and only lengths the counts: never message
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lanes.h"
#include "stream.h"

namespace vorn::lib {

// The kernels that take a step (whole blocks, or the permutation) of several
// streams.
enum class Kernel {
  kLanes,   // the lane kernels, all of them in one call
  kPairs,   // two at a time (the last one alone when they are odd)
  kSingle,  // one at a time
};

// Whether the lane kernels take the streams of the slots in `mask`: at least
// `from` of them for each group of `group` lanes that holds one (the
// catalogue's FROM and GROUP). BatchKernels::choose asks it where the
// library has lane kernels; vorn-batch-bench prints its answer beside the
// measured crossovers.
inline bool lanesTake(unsigned mask, unsigned from, unsigned group) {
  unsigned groups = 0;
  for (unsigned g = 0; g < kLanes; g += group)
    groups += (mask >> g & ((1u << group) - 1)) != 0;
  unsigned streams = 0;  // (no popcnt: libvorn runs on the x86-64 baseline)
  for (unsigned m = mask; m != 0; m &= m - 1) ++streams;
  return streams >= from * groups;
}

// The kernels of one library for one rate.
class BatchKernels {
 public:
  BatchKernels() = default;
  BatchKernels(const Engine &engine, unsigned rate);

  // The rule, from the catalogue's facts (cmake/VornCatalog.cmake), for the
  // streams of the slots in `mask` (at least one): the lane kernels where
  // the library has them for this rate and there are at least FROM streams
  // for each group of lanes (GROUP) they are in; else two at a time where it
  // has two-message kernels; else one at a time.
  Kernel choose(unsigned mask) const;

  // One stream: n blocks (the fused kernel, else the block step through the
  // state interface); the 12-round permutation.
  void absorb(unsigned char *state, const unsigned char *blocks, uint64_t n) const;
  void permute12(unsigned char *state) const { engine_->permute12(state); }
  // Two streams, n blocks each (only when choose says kPairs).
  void absorbPair(unsigned char *state0, unsigned char *state1,
                  const unsigned char *blocks0, const unsigned char *blocks1,
                  uint64_t n) const {
    pair_(state0, state1, blocks0, blocks1, n);
  }
  const LaneEngine &lanes() const { return lanes_; }

  // Whether anything takes more than one stream at a time.
  bool batches() const { return pair_ != nullptr || lanes_.usesKernels(); }
  const Engine &engine() const { return *engine_; }
  unsigned rate() const { return rate_; }
  unsigned stateBytes() const { return engine_->stateBytes; }

 private:
  const Engine *engine_ = nullptr;
  unsigned rate_ = 0;
  FusedKernel one_ = nullptr;
  PairKernel pair_ = nullptr;
  LaneEngine lanes_;
  unsigned lanesFrom_ = 0, group_ = kLanes;
};

// The slots of one batch computation. A slot in use has a state buffer of
// its own (`state`), where its state lives unless its bit is in `inLanes`,
// or, for a stream that has not started yet, in `fresh`: then its state is
// `initial` until a pass takes it into the lanes or its buffer.
struct Slots {
  LaneStates sliced;
  unsigned char *state[kLanes];
  const unsigned char *initial;  // the initial state, for fresh slots
  unsigned inLanes;
  unsigned fresh;
  unsigned permuting;          // slots whose squeeze needs the permutation
  const unsigned char *src[kLanes];
  uint64_t ready[kLanes];      // blocks ready at src

  // Empties every slot.
  void clear() { memset(this, 0, sizeof *this); }
  // Slot j takes a stream whose state (usual layout) is at `buffer`, where
  // it stays until a pass moves it into the lanes; with `isFresh`, its
  // state is `initial` (the buffer is written only if the stream needs it
  // there).
  void take(unsigned j, unsigned char *buffer, bool isFresh = false) {
    const unsigned bit = 1u << j;
    state[j] = buffer;
    inLanes &= ~bit;
    fresh = (fresh & ~bit) | (isFresh ? bit : 0);
    permuting &= ~bit;
    src[j] = nullptr;
    ready[j] = 0;
  }
  // Slot j's state in its buffer (out of the lanes, whose words are wiped).
  void leaveLanes(unsigned j, unsigned stateBytes);
  // Empties slot j, and wipes its words in the lanes unless told not to
  // (the caller then wipes the slots later); its buffer is the caller's to
  // wipe or keep.
  void release(unsigned j, unsigned stateBytes, bool wipe = true) {
    if (wipe && (inLanes >> j & 1) != 0) wipeLane(sliced, j, stateBytes);
    take(j, nullptr);
  }
  // Slot j's state bytes 0 .. len-1 (the digest's next bytes).
  void read(unsigned j, unsigned char *out, unsigned len) const {
    if ((inLanes >> j & 1) == 0) {
      memcpy(out, fresh >> j & 1 ? initial : state[j], len);
      return;
    }
    loadLane(sliced, j, out, len);
  }
};

// One pass: every slot with blocks ready absorbs some (all of them, or as
// many as the others in its call have), then the slots in `permuting` take
// the 12-round permutation. Returns the slots that took part and have
// nothing ready now.
unsigned pass(const BatchKernels &kernels, Slots &slots);

}  // namespace vorn::lib
