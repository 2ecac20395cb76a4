// The rules of the hash mode that do not depend on how the permutation is
// reached: which digest lengths are accepted, the rate, the block steps, the
// padding of the last block and the squeeze. Header-only, with no allocation,
// no exceptions and no library calls besides memcpy and memset, so that it can
// be compiled into the freestanding hash libraries and into streaming code
// that drives a library's state interface from outside.
//
// The permutation is reached through an `ops` object with these callables:
//   ops.addBytes(state, data, offset, length)
//   ops.extractBytes(state, data, offset, length)
//   ops.permute6(state)
//   ops.permute12(state)
// Either static member functions or function-pointer members will do.
//
// Control flow depends on lengths only, never on message bytes.
#pragma once

#include <cstdint>
#include <cstring>

namespace vorn::sponge {

// Largest Vorn state (Vorn-1536), in bytes.
inline constexpr unsigned kMaxStateBytes = 192;

// The digest lengths of every family, in bits, shortest first.
inline constexpr int kDigestBits[] = {512, 768, 1024};

// Digest lengths are checked in this order: positive, whole bytes, and one of
// kDigestBits.
constexpr bool digestBitsAccepted(int digestBits) {
  if (digestBits <= 0) return false;
  if (digestBits % 8 != 0) return false;
  for (int d : kDigestBits)
    if (digestBits == d) return true;
  return false;
}

// The capacity is the digest length plus 64 bits; the rate is the rest.
constexpr unsigned rateBytes(unsigned stateBytes, int digestBits) {
  return stateBytes - (static_cast<unsigned>(digestBits) / 8 + 8);
}

// One block of `rate` bytes, read in place, followed by the block step.
// EDMC: 6 rounds, the capacity bytes of the pre-permutation state fed forward,
// 6 rounds. DM12: 12 rounds and the whole pre-permutation state fed forward.
template <class Ops>
inline void absorbBlock(const Ops &ops, unsigned char *state,
                        const unsigned char *block, unsigned stateBytes,
                        unsigned rate, bool dm12) {
  unsigned char copy[kMaxStateBytes];
  ops.addBytes(state, block, 0, rate);
  memcpy(copy, state, stateBytes);
  if (dm12) {
    ops.permute12(state);
    for (unsigned i = 0; i < stateBytes; i += 32) {
      uint64_t s[4], c[4];
      memcpy(s, state + i, 32);
      memcpy(c, copy + i, 32);
      for (unsigned j = 0; j < 4; ++j) s[j] ^= c[j];
      memcpy(state + i, s, 32);
    }
  } else {
    ops.permute6(state);
    ops.addBytes(state, copy + rate, rate, stateBytes - rate);
    ops.permute6(state);
  }
}

inline void setBit(unsigned char *block, unsigned bit) {
  block[bit / 8] |= static_cast<unsigned char>(0x80u >> (bit % 8));
}

// Completes the last-block buffer, whose first `rem` (< rate) bytes hold the
// message bytes left after the whole blocks: the f (0..7) leading bits of
// `partial` follow them, everything after is cleared. Returns the number of
// message bits in the block.
inline unsigned completeLastBlock(unsigned char *last, unsigned rate,
                                  unsigned rem, unsigned char partial,
                                  unsigned f) {
  memset(last + rem, 0, rate - rem);
  if (f != 0)
    last[rem] = static_cast<unsigned char>(partial & (0xFFu << (8 - f)));
  return 8 * rem + f;
}

// Appends the padding after the c message bits of the last-block buffer (the
// bits 0, 1, 1, zeros and a final 1 at the block's last bit) and absorbs the
// one or two blocks that result with absorb(block).
template <class Absorb>
inline void padAndAbsorb(unsigned char *last, unsigned rate, unsigned c,
                         Absorb absorb) {
  const unsigned rateBits = 8 * rate;
  if (c + 4 <= rateBits) {
    setBit(last, c + 1);
    setBit(last, c + 2);
    setBit(last, rateBits - 1);
    absorb(last);
    return;
  }
  // Fewer than four bit positions left: the 0, 1, 1 spill into one more
  // block, which also takes the final bit.
  for (unsigned bit = c + 1; bit <= c + 2; ++bit)
    if (bit < rateBits) setBit(last, bit);
  absorb(last);
  memset(last, 0, rate);
  for (unsigned bit = c + 1; bit <= c + 2; ++bit)
    if (bit >= rateBits) setBit(last, bit - rateBits);
  setBit(last, rateBits - 1);
  absorb(last);
}

// Reads the digest at most `rate` bytes at a time, with the 12-round
// permutation between two reads and none after the last.
template <class Ops>
inline void squeeze(const Ops &ops, unsigned char *state, unsigned char *digest,
                    unsigned digestBytes, unsigned rate) {
  for (unsigned done = 0;;) {
    const unsigned len =
        digestBytes - done < rate ? digestBytes - done : rate;
    ops.extractBytes(state, digest + done, 0, len);
    done += len;
    if (done >= digestBytes) return;
    ops.permute12(state);
  }
}

}  // namespace vorn::sponge
