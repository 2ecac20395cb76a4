#include "schedule.h"

#include <cstring>
#include <iterator>

namespace vorn::lib {

BatchKernels::BatchKernels(const Engine &engine, unsigned rate)
    : engine_(&engine), rate_(rate), lanes_(engine, rate) {
  // The kernels are EDMC kernels: a DM12 library takes the state interface.
  if (engine.dm12) return;
  for (size_t i = 0; i < std::size(sponge::kDigestBits); ++i)
    if (sponge::rateBytes(engine.stateBytes, sponge::kDigestBits[i]) == rate) {
      one_ = engine.fused[i];
      pair_ = engine.pairs[i];
    }
  lanesFrom_ = engine.lanes.from;
  if (engine.lanes.group != 0) group_ = engine.lanes.group;
}

Kernel BatchKernels::choose(unsigned mask) const {
  if (lanes_.usesKernels() && lanesTake(mask, lanesFrom_, group_)) return Kernel::kLanes;
  return pair_ != nullptr ? Kernel::kPairs : Kernel::kSingle;
}

void BatchKernels::absorb(unsigned char *state, const unsigned char *blocks,
                          uint64_t n) const {
  absorbBlocks(*engine_, one_, rate_, state, blocks, n);
}

void Slots::leaveLanes(unsigned j, unsigned stateBytes) {
  if (fresh >> j & 1) {
    memcpy(state[j], initial, stateBytes);
    fresh &= ~(1u << j);
  }
  if ((inLanes >> j & 1) == 0) return;
  loadLane(sliced, j, state[j], stateBytes);
  wipeLane(sliced, j, stateBytes);
  inLanes &= ~(1u << j);
}

namespace {

// The slots of `mask` into the lanes, or into their buffers. (The copy a
// state leaves in its buffer is overwritten when it comes back, and wiped
// by the owner of the buffer when the stream ends.)
void intoLanes(Slots &s, unsigned mask, unsigned stateBytes) {
  for (unsigned j = 0; j < kLanes; ++j)
    if ((mask >> j & 1) != 0 && (s.inLanes >> j & 1) == 0) {
      storeLane(s.sliced, j, s.fresh >> j & 1 ? s.initial : s.state[j], stateBytes);
      s.inLanes |= 1u << j;
      s.fresh &= ~(1u << j);
    }
}
void intoBuffers(Slots &s, unsigned mask, unsigned stateBytes) {
  for (unsigned j = 0; j < kLanes; ++j)
    if (mask >> j & 1) s.leaveLanes(j, stateBytes);
}

void advance(Slots &s, unsigned j, uint64_t n, unsigned rate) {
  s.src[j] += n * rate;
  s.ready[j] -= n;
}

// The blocks of the slots in `mask`, each of which has some ready.
void absorbStep(const BatchKernels &k, Slots &s, unsigned mask) {
  const unsigned n = k.stateBytes(), rate = k.rate();
  const Kernel how = k.choose(mask);
  if (how == Kernel::kLanes) {
    // One call for all: as many blocks as every one of them has.
    intoLanes(s, mask, n);
    uint64_t blocks = UINT64_MAX;
    for (unsigned j = 0; j < kLanes; ++j)
      if ((mask >> j & 1) != 0 && s.ready[j] < blocks) blocks = s.ready[j];
    k.lanes().absorb(s.sliced, s.src, blocks, mask);
    for (unsigned j = 0; j < kLanes; ++j)
      if (mask >> j & 1) advance(s, j, blocks, rate);
    return;
  }
  intoBuffers(s, mask, n);
  unsigned left = mask;
  while (left != 0) {
    const unsigned a = static_cast<unsigned>(__builtin_ctz(left));
    left &= left - 1;
    if (how == Kernel::kPairs && left != 0) {
      const unsigned b = static_cast<unsigned>(__builtin_ctz(left));
      left &= left - 1;
      const uint64_t blocks = s.ready[a] < s.ready[b] ? s.ready[a] : s.ready[b];
      k.absorbPair(s.state[a], s.state[b], s.src[a], s.src[b], blocks);
      advance(s, a, blocks, rate);
      advance(s, b, blocks, rate);
      continue;
    }
    // Alone: all its blocks in one call.
    k.absorb(s.state[a], s.src[a], s.ready[a]);
    advance(s, a, s.ready[a], rate);
  }
}

void permuteStep(const BatchKernels &k, Slots &s, unsigned mask) {
  const unsigned n = k.stateBytes();
  if (k.choose(mask) == Kernel::kLanes) {
    intoLanes(s, mask, n);
    k.lanes().permute12(s.sliced, mask);
    return;
  }
  intoBuffers(s, mask, n);
  for (unsigned j = 0; j < kLanes; ++j)
    if (mask >> j & 1) k.permute12(s.state[j]);
}

}  // namespace

unsigned pass(const BatchKernels &k, Slots &s) {
  unsigned absorbing = 0;
  for (unsigned j = 0; j < kLanes; ++j)
    if (s.ready[j] != 0) absorbing |= 1u << j;
  const unsigned permuting = s.permuting;
  s.permuting = 0;
  if (absorbing != 0) absorbStep(k, s, absorbing);
  if (permuting != 0) permuteStep(k, s, permuting);
  unsigned idle = 0;
  for (unsigned j = 0; j < kLanes; ++j)
    if (((absorbing | permuting) >> j & 1) != 0 && s.ready[j] == 0) idle |= 1u << j;
  return idle;
}

}  // namespace vorn::lib
