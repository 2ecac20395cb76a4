#include "stream.h"

#include <cstring>

namespace vorn::lib {

namespace {

// Whole blocks, read in place: one fused kernel call where the library has
// one, else the block step through the state interface per block.
void absorbBlocks(Stream &s, const unsigned char *blocks, uint64_t nblocks) {
  if (s.fused != nullptr) {
    s.fused(s.state, blocks, nblocks);
    return;
  }
  const Engine &e = *s.engine;
  for (uint64_t i = 0; i < nblocks; ++i, blocks += s.rate)
    sponge::absorbBlock(e, s.state, blocks, e.stateBytes, s.rate, e.dm12);
}

}  // namespace

void streamInit(Stream &s, const Engine &engine, int digestBits) {
  s.engine = &engine;
  s.rate = sponge::rateBytes(engine.stateBytes, digestBits);
  s.digestBytes = static_cast<uint32_t>(digestBits) / 8;
  s.buffered = 0;
  s.fused = nullptr;
  if (!engine.dm12) s.fused = engine.fused[(digestBits - 512) / 256];
  engine.initialize(s.state);
  s.phase = Stream::kActive;
}

void streamUpdate(Stream &s, const unsigned char *data, size_t len) {
  const uint32_t rate = s.rate;
  if (s.buffered != 0) {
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
  sponge::squeeze(e, s.state, digest, s.digestBytes, s.rate);
  // Nothing of the message stays behind in the context.
  memset(s.state, 0, sizeof s.state);
  memset(s.block, 0, sizeof s.block);
  s.buffered = 0;
  s.phase = 0;
}

}  // namespace vorn::lib
