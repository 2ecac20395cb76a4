#include "lanes.h"

#include "stream.h"

namespace vorn::lib {

LaneEngine::LaneEngine(const Engine &engine, unsigned rate) {
  // The kernels are EDMC kernels; a DM12 library never takes them.
  if (engine.dm12 || engine.lanes.permute12 == nullptr) return;
  absorb_ = engine.lanes.absorb[rate / 8];
  if (absorb_ != nullptr) permute12_ = engine.lanes.permute12;
}

void LaneEngine::absorb(LaneStates &s, const unsigned char *const *messages,
                        uint64_t nblocks, unsigned lanes) const {
  if (lanes == 0 || nblocks == 0) return absorb_(s.words, messages, nblocks, lanes);
  // The kernels mask every load of a lane outside `lanes`, but a masked load
  // from an address that is not mapped (such a lane's pointer may be null)
  // costs the processor a fault-suppression assist each time: with a few
  // lanes idle the kernel runs several times slower. Those lanes are given
  // the blocks of a lane that takes part, which are mapped and read anyway;
  // their loads stay masked, and which lane lends its pointer depends only
  // on `lanes`.
  unsigned lender = 0;
  while ((lanes >> lender & 1) == 0) ++lender;
  const unsigned char *mapped[kLanes];
  for (unsigned j = 0; j < kLanes; ++j)
    mapped[j] = lanes >> j & 1 ? messages[j] : messages[lender];
  absorb_(s.words, mapped, nblocks, lanes);
}

void referenceAbsorb(const Engine &e, unsigned rate, LaneStates &s,
                     const unsigned char *const *messages, uint64_t nblocks,
                     unsigned lanes) {
  if (nblocks == 0) return;
  unsigned char state[sponge::kMaxStateBytes];
  for (unsigned j = 0; j < kLanes; ++j) {
    if ((lanes >> j & 1) == 0) continue;
    loadLane(s, j, state, e.stateBytes);
    const unsigned char *block = messages[j];
    for (uint64_t b = 0; b < nblocks; ++b, block += rate)
      sponge::absorbBlock(e, state, block, e.stateBytes, rate, e.dm12);
    storeLane(s, j, state, e.stateBytes);
  }
  memset(state, 0, sizeof state);
}

void referencePermute12(const Engine &e, LaneStates &s, unsigned lanes) {
  unsigned char state[sponge::kMaxStateBytes];
  for (unsigned j = 0; j < kLanes; ++j) {
    if ((lanes >> j & 1) == 0) continue;
    loadLane(s, j, state, e.stateBytes);
    e.permute12(state);
    storeLane(s, j, state, e.stateBytes);
  }
  memset(state, 0, sizeof state);
}

}  // namespace vorn::lib
