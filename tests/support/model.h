// Slow, obviously correct models that the libraries are compared against.
#pragma once

#include <cstdint>
#include <vector>

#include "library_table.h"
#include "vorn/vorn.h"

namespace vorn::test::model {

// The permutation step by step from its definition (iota, chi, rho, theta,
// rho, each a separate pass over a lane array): the last min(nrounds, 12)
// rounds, applied to a state of width/8 bytes.
void permute(unsigned width, unsigned char *state, uint64_t nrounds);
// One round with an explicit constant.
void roundStep(unsigned width, unsigned char *state, uint64_t rc);

// The hash mode bit by bit: the message and its padding as a string of bits,
// cut into blocks of r bits, each absorbed with the library's block step
// through its own state interface; then the squeeze. digestBits must be valid.
std::vector<unsigned char> hash(const Library &lib, int digestBits,
                                const unsigned char *message, uint64_t bits);

// One block step on a state through the library's state interface.
void blockStep(const Library &lib, unsigned char *state,
               const unsigned char *block, unsigned rate);

// Rate in bytes for a digest length.
inline unsigned rateBytes(unsigned width, int digestBits) {
  return (width - digestBits - 64) / 8;
}

// The digest of whole bytes by the model above, on the portable library of
// the algorithm's width and block step: independent of libvorn's streaming
// and of the library libvorn chooses.
std::vector<unsigned char> portableDigest(const vorn_algorithm &a,
                                          const std::vector<unsigned char> &message);

// HMAC from its definition on portableDigest, the rate as the block size:
// the key, replaced by its digest when longer than the rate, padded with
// zeros to the rate and XORed with 0x36 (inner) and 0x5c (outer) bytes over
// its whole length. Where the digest is longer than the rate, a hashed key
// is longer than the block and is used whole; with cutToBlock it is cut to
// the rate instead, as OpenSSL's HMAC would cut it (the two differ only
// there).
std::vector<unsigned char> hmac(const vorn_algorithm &a,
                                std::vector<unsigned char> key,
                                const std::vector<unsigned char> &message,
                                bool cutToBlock = false);

}  // namespace vorn::test::model
