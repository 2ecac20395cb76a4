/*
 * Hashes a message fed in pieces: streamInit sets up the state, streamUpdate absorbs each full
 * block and buffers the remainder, and streamFinal pads that remainder, squeezes the digest and
 * wipes the message data. Between calls `buffered` stays below `rate`. The phase is recorded but
 * not tested here, so callers must keep the order.
 */
#include "stream.h"

#include <cstring>

namespace vorn::lib {

namespace {

void absorbBlocks(Stream &s, const unsigned char *blocks, uint64_t nblocks) {
  absorbBlocks(*s.engine, s.fused, s.rate, s.state, blocks, nblocks);
}

// The engine's fused kernel for a digest length (512, 768 or 1024), or null.
FusedKernel fusedFor(const Engine &e, int digestBits) {
  // Maps 512, 768 and 1024 to 0, 1 and 2; other lengths would index wrongly.
  return e.dm12 ? nullptr : e.fused[(digestBits - 512) / 256];
}

}  // namespace

void absorbBlocks(const Engine &e, FusedKernel fused, unsigned rate,
                  unsigned char *state, const unsigned char *blocks, uint64_t nblocks) {
  if (fused != nullptr) {
    fused(state, blocks, nblocks);
    return;
  }
  for (uint64_t i = 0; i < nblocks; ++i, blocks += rate)
    sponge::absorbBlock(e, state, blocks, e.stateBytes, rate, e.dm12);
}

void streamInit(Stream &s, const Engine &engine, int digestBits) {
  s.engine = &engine;
  s.rate = sponge::rateBytes(engine.stateBytes, digestBits);
  s.digestBytes = static_cast<uint32_t>(digestBits) / 8;
  // `block` needs no clearing, as only its first `buffered` bytes count.
  s.buffered = 0;
  s.fused = fusedFor(engine, digestBits);
  engine.initialize(s.state);
  s.phase = Stream::kActive;
}

bool streamConsistent(const Stream &s) {
  const Engine &e = *s.engine;
  if (e.stateBytes > sponge::kMaxStateBytes) return false;
  const uint32_t d = s.digestBytes;
  // Must precede fusedFor, whose table index is derived from this length.
  if (d != 64 && d != 96 && d != 128) return false;
  const int digestBits = static_cast<int>(8 * d);
  return s.rate == sponge::rateBytes(e.stateBytes, digestBits) &&
         s.rate != 0 && s.rate < e.stateBytes && s.buffered < s.rate &&
         s.fused == fusedFor(e, digestBits);
}

void streamUpdate(Stream &s, const unsigned char *data, size_t len) {
  const uint32_t rate = s.rate;
  if (s.buffered != 0) {
    // With rate 88, 80 bytes buffered and 100 arriving, 8 complete the block, 88 are absorbed in
    // place and 4 are kept.
    const size_t take = len < rate - s.buffered ? len : rate - s.buffered;
    memcpy(s.block + s.buffered, data, take);
    s.buffered += static_cast<uint32_t>(take);
    data += take;
    len -= take;
    if (s.buffered < rate) return;
    absorbBlocks(s, s.block, 1);
    s.buffered = 0;
  }
  // On a block boundary: whole blocks straight from the caller's buffer.
  const uint64_t nblocks = len / rate;
  if (nblocks != 0) {
    absorbBlocks(s, data, nblocks);
    data += nblocks * rate;
    len -= nblocks * rate;
  }
  // The buffer is empty by now, so the tail goes to its start.
  if (len != 0) memcpy(s.block, data, len);
  s.buffered = static_cast<uint32_t>(len);
}

void streamFinal(Stream &s, unsigned char partial, unsigned f,
                 unsigned char *digest) {
  const Engine &e = *s.engine;
  const unsigned c =
      sponge::completeLastBlock(s.block, s.rate, s.buffered, partial, f);
  sponge::padAndAbsorb(s.block, s.rate, c, [&](const unsigned char *block) {
    sponge::absorbBlock(e, s.state, block, e.stateBytes, s.rate, e.dm12);
  });
  // Has to run before the wipe, since the digest is drawn from the state.
  sponge::squeeze(e, s.state, digest, s.digestBytes, s.rate);
  // Nothing of the message stays behind in the context.
  memset(s.state, 0, sizeof s.state);
  memset(s.block, 0, sizeof s.block);
  s.buffered = 0;
  s.phase = Stream::kFinished;
}

}  // namespace vorn::lib
