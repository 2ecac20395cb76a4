// Streaming hashing on the state interface of a loaded Vorn library: the hash
// mode, fed any number of bytes at a time. The rules of the mode (block steps,
// padding, squeeze) are those of core/sponge.h, the same the libraries'
// CryptHash uses, so that every split of a message gives CryptHash's digest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lanes.h"
#include "core/sponge.h"

namespace vorn::lib {

using FusedKernel = void (*)(void *state, const unsigned char *blocks,
                             uint64_t nblocks);
// Two states at once, each with its own blocks (backends/kernels/kernels.h).
using PairKernel = void (*)(void *state0, void *state1,
                            const unsigned char *blocks0,
                            const unsigned char *blocks1, uint64_t nblocks);

// What the streaming code needs from one library.
struct Engine {
  unsigned stateBytes;  // 160 or 192
  bool dm12;            // the library's block step
  void (*initialize)(void *);
  void (*addBytes)(void *, const unsigned char *, unsigned, unsigned);
  void (*extractBytes)(const void *, unsigned char *, unsigned, unsigned);
  void (*permute6)(void *);
  void (*permute12)(void *);
  // The fused EDMC kernels for 512-, 768- and 1024-bit digests, or null.
  FusedKernel fused[3];
  // The two-message EDMC kernels for the same digest lengths, or null.
  PairKernel pairs[3];
  // The eight-lane kernels (lanes.h); all null where the library has none.
  LaneKernels lanes;
};

struct Stream {
  uint32_t phase;  // kActive while hashing
  uint32_t rate;
  uint32_t digestBytes;
  uint32_t buffered;    // bytes of the current block held in `block`
  const Engine *engine;
  FusedKernel fused;    // the kernel for this rate, or null
  unsigned char state[sponge::kMaxStateBytes];
  unsigned char block[sponge::kMaxStateBytes];

  static constexpr uint32_t kActive = 0x6e726f56;
  static constexpr uint32_t kFinished = 0x6e696646;
};

// Whole blocks of `rate` bytes, read in place: one call of `fused` (the
// engine's fused kernel for the rate) where it is not null, else the block
// step through the state interface per block. The streaming code and batch
// hashing's one stream at a time share it.
void absorbBlocks(const Engine &e, FusedKernel fused, unsigned rate,
                  unsigned char *state, const unsigned char *blocks, uint64_t nblocks);

// digestBits must be accepted by sponge::digestBitsAccepted.
void streamInit(Stream &s, const Engine &engine, int digestBits);
// Whether the fields of an active stream, whose engine is known to be valid,
// are all as streamInit and streamUpdate leave them: a rate that fits the
// state and digest, fewer buffered bytes than the rate, the engine's own
// kernel. Nothing else steers a memory access or a division.
bool streamConsistent(const Stream &s);
void streamUpdate(Stream &s, const unsigned char *data, size_t len);
// The f (0..7) leading bits of `partial` end the message; the stream is then
// finished.
void streamFinal(Stream &s, unsigned char partial, unsigned f,
                 unsigned char *digest);

}  // namespace vorn::lib
