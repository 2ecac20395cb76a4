// The hash mode, compiled into every Vorn library: a sponge whose every
// absorbed block is followed by a feed-forward of the pre-permutation state.
//
// Built with:
//   VORN_PREFIX     the state-interface prefix (Vorn1280_plain, ...)
//   VORN_WIDTH      1280 or 1536
//   VORN_STEP_DM12  1: 12 rounds and a whole-state feed-forward per block;
//                   0: the EDMC step (6 rounds, capacity feed-forward, 6 rounds)
//   VORN_FUSED      1: whole blocks go through one fused absorbing kernel,
//                   VORN_FUSED_512, VORN_FUSED_768 and VORN_FUSED_1024 by
//                   digest length
//
// The permutation is reached only through the library's exported state
// interface. The block steps, the padding and the squeeze live in sponge.h,
// shared with the streaming code of libvorn. Control flow depends on lengths
// only, never on message bytes.
#include <cstdint>
#include <cstring>

#include "core/sponge.h"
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
#include "backends/kernels/kernels.h"
#include "vorn/vorn_kernels.h"
#endif

namespace {

constexpr unsigned kStateBytes = VORN_WIDTH / 8;
constexpr bool kDm12 = VORN_STEP_DM12 != 0;
static_assert(VORN_WIDTH == 1280 || VORN_WIDTH == 1536);

// This library's own state interface, by its exported names.
struct Ops {
  static void addBytes(void *state, const unsigned char *data, unsigned offset,
                       unsigned length) {
    OP(AddBytes)(state, data, offset, length);
  }
  static void extractBytes(const void *state, unsigned char *data,
                           unsigned offset, unsigned length) {
    OP(ExtractBytes)(state, data, offset, length);
  }
  static void permute6(void *state) { OP(Permute_6rounds)(state); }
  static void permute12(void *state) { OP(Permute_12rounds)(state); }
};

inline void absorbBlock(unsigned char *state, const unsigned char *block,
                        unsigned rate) {
  vorn::sponge::absorbBlock(Ops{}, state, block, kStateBytes, rate, kDm12);
}

#if VORN_FUSED
// Absorbs every whole block with one call of the library's fused kernel for
// the digest length (VORN_FUSED_512, VORN_FUSED_768, VORN_FUSED_1024 name
// them); returns the bytes taken. A digest length without a kernel takes
// none, and the caller's block loop absorbs them all.
inline uint64_t absorbWholeBlocks(unsigned char *state,
                                  const unsigned char *message, uint64_t n,
                                  unsigned rate, int digestBits) {
  if (n < rate) return 0;
  const uint64_t nblocks = n / rate;
  switch (digestBits) {
    case 512: VORN_FUSED_512(state, message, nblocks); break;
    case 768: VORN_FUSED_768(state, message, nblocks); break;
    case 1024: VORN_FUSED_1024(state, message, nblocks); break;
    default: return 0;
  }
  return nblocks * rate;
}
#endif

}  // namespace

extern "C" int CryptHash(int digest_bits, const unsigned char *message,
                         uint64_t message_bits, unsigned char *digest) {
  if (!vorn::sponge::digestBitsAccepted(digest_bits)) return 1;

  const unsigned digestBytes = static_cast<unsigned>(digest_bits) / 8;
  const unsigned rate = vorn::sponge::rateBytes(kStateBytes, digest_bits);

  unsigned char state[kStateBytes];
  OP(Initialize)(state);

  const uint64_t n = message_bits / 8;
  const unsigned f = static_cast<unsigned>(message_bits % 8);
  uint64_t pos = 0;
#if VORN_FUSED
  pos = absorbWholeBlocks(state, message, n, rate, digest_bits);
#endif
  for (; n - pos >= rate; pos += rate) absorbBlock(state, message + pos, rate);

  // The last block: the remaining bytes, the leading f bits of the partial
  // byte, then the padding.
  unsigned char last[kStateBytes];
  const unsigned rem = static_cast<unsigned>(n - pos);
  if (rem != 0) memcpy(last, message + pos, rem);
  const unsigned c = vorn::sponge::completeLastBlock(
      last, rate, rem, f != 0 ? message[n] : 0, f);
  vorn::sponge::padAndAbsorb(last, rate, c, [&](const unsigned char *block) {
    absorbBlock(state, block, rate);
  });

  vorn::sponge::squeeze(Ops{}, state, digest, digestBytes, rate);
  return 0;
}
