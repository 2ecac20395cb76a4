// The hash mode, compiled into every Vorn library: a sponge whose every
// absorbed block is followed by a feed-forward of the pre-permutation state.
//
// Built with:
//   VORN_PREFIX     the state-interface prefix (Vorn1280_plain, ...)
//   VORN_WIDTH      1280 or 1536
//   VORN_STEP_DM12  1: 12 rounds and a whole-state feed-forward per block;
//                   0: the EDMC step (6 rounds, capacity feed-forward, 6 rounds)
//   VORN_FUSED      1: whole blocks go through one fused absorbing kernel
//
// The permutation is reached only through the library's exported state
// interface. Control flow depends on lengths only, never on message bytes.
#include <cstdint>
#include <cstring>

#include "vorn/CryptHash.h"
#include "vorn/vorn_state.h"

#define VORN_CAT_(a, b) a##b
#define VORN_CAT(a, b) VORN_CAT_(a, b)
#define OP(name) VORN_CAT(VORN_PREFIX, VORN_CAT(_, name))

#define VORN_DECLARE_FOR(P) VORN_DECLARE_STATE_INTERFACE(P)
extern "C" {
VORN_DECLARE_FOR(VORN_PREFIX)
}

#if VORN_FUSED
#include "vorn/vorn_kernels.h"
#endif

namespace {

constexpr unsigned kStateBytes = VORN_WIDTH / 8;
static_assert(VORN_WIDTH == 1280 || VORN_WIDTH == 1536);

// One block of R bytes, read in place, and its block step.
inline void absorbBlock(unsigned char *state, const unsigned char *block,
                        unsigned rate) {
  unsigned char copy[kStateBytes];
  OP(AddBytes)(state, block, 0, rate);
  memcpy(copy, state, kStateBytes);
#if VORN_STEP_DM12
  OP(Permute_12rounds)(state);
  for (unsigned i = 0; i < kStateBytes; i += 32) {
    uint64_t s[4], c[4];
    memcpy(s, state + i, 32);
    memcpy(c, copy + i, 32);
    for (unsigned j = 0; j < 4; ++j) s[j] ^= c[j];
    memcpy(state + i, s, 32);
  }
#else
  OP(Permute_6rounds)(state);
  OP(AddBytes)(state, copy + rate, rate, kStateBytes - rate);
  OP(Permute_6rounds)(state);
#endif
}

inline void setBit(unsigned char *block, unsigned bit) {
  block[bit / 8] |= static_cast<unsigned char>(0x80u >> (bit % 8));
}

#if VORN_FUSED
// Absorbs every whole block with one kernel call; returns the bytes taken.
inline uint64_t absorbWholeBlocks(unsigned char *state,
                                  const unsigned char *message, uint64_t n,
                                  unsigned rate) {
  if (n < rate) return 0;
  const uint64_t nblocks = n / rate;
  switch (rate) {
    case 88: vorn_absorb_blocks_edmc_r88(state, message, nblocks); break;
    case 56: vorn_absorb_blocks_edmc_r56(state, message, nblocks); break;
    default: vorn_absorb_blocks_edmc_r24(state, message, nblocks); break;
  }
  return nblocks * rate;
}
#endif

}  // namespace

extern "C" int CryptHash(int digest_bits, const unsigned char *message,
                         uint64_t message_bits, unsigned char *digest) {
  if (digest_bits <= 0) return 1;
  if (digest_bits % 8 != 0) return 1;
  if (digest_bits != 512 && digest_bits != 768 && digest_bits != 1024)
    return 1;

  // Capacity D + 64 bits, rate the rest of the state.
  const unsigned digestBytes = static_cast<unsigned>(digest_bits) / 8;
  const unsigned rate = kStateBytes - (digestBytes + 8);
  const unsigned rateBits = 8 * rate;

  unsigned char state[kStateBytes];
  OP(Initialize)(state);

  const uint64_t n = message_bits / 8;
  const unsigned f = static_cast<unsigned>(message_bits % 8);
  uint64_t pos = 0;
#if VORN_FUSED
  pos = absorbWholeBlocks(state, message, n, rate);
#endif
  for (; n - pos >= rate; pos += rate) absorbBlock(state, message + pos, rate);

  // The last block: the remaining bytes, the leading f bits of the partial
  // byte, then the bits 0, 1, 1, zeros and a final 1 at the block's last bit.
  unsigned char last[kStateBytes];
  memset(last, 0, rate);
  const unsigned rem = static_cast<unsigned>(n - pos);
  if (rem != 0) memcpy(last, message + pos, rem);
  if (f != 0)
    last[rem] = static_cast<unsigned char>(message[n] & (0xFFu << (8 - f)));
  const unsigned c = 8 * rem + f;

  if (c + 4 <= rateBits) {
    setBit(last, c + 1);
    setBit(last, c + 2);
    setBit(last, rateBits - 1);
    absorbBlock(state, last, rate);
  } else {
    // Fewer than four bit positions left: the 0, 1, 1 spill into one more
    // block, which also takes the final bit.
    for (unsigned bit = c + 1; bit <= c + 2; ++bit)
      if (bit < rateBits) setBit(last, bit);
    absorbBlock(state, last, rate);
    memset(last, 0, rate);
    for (unsigned bit = c + 1; bit <= c + 2; ++bit)
      if (bit >= rateBits) setBit(last, bit - rateBits);
    setBit(last, rateBits - 1);
    absorbBlock(state, last, rate);
  }

  // Squeeze: at most R bytes per read, the 12-round permutation in between.
  for (unsigned done = 0;;) {
    const unsigned len =
        digestBytes - done < rate ? digestBytes - done : rate;
    OP(ExtractBytes)(state, digest + done, 0, len);
    done += len;
    if (done >= digestBytes) return 0;
    OP(Permute_12rounds)(state);
  }
}
