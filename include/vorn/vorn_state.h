/* Vorn: the byte-level state-and-permutation interface.
 *
 * Every Vorn library exports nine operations under its prefix, for example
 * Vorn1280_plain_AddBytes. The state is a caller-owned buffer of 160 bytes
 * (width 1280) or 192 bytes (width 1536), with no alignment requirement;
 * lane i is bytes 8i..8i+7, little-endian. Offsets, lengths and counts are
 * byte counts; nothing is checked: the caller keeps offset + length within
 * the state. A length of 0 does nothing.
 *
 *   Initialize(state)                       all state bytes become 0
 *   AddBytes(state, data, off, len)         state[off+i] ^= data[i]
 *   OverwriteBytes(state, data, off, len)   state[off+i] = data[i]
 *   OverwriteWithZeroes(state, count)       state[i] = 0, i < count
 *   ExtractBytes(state, data, off, len)     data[i] = state[off+i]
 *   ExtractAndAddBytes(state, in, out, off, len)
 *                                           out[i] = state[off+i] ^ in[i];
 *                                           in and out may be the same buffer
 *   Permute_Nrounds(state, n)               the last min(n, 12) rounds
 *   Permute_6rounds(state)                  the last 6 rounds
 *   Permute_12rounds(state)                 all 12 rounds
 */
#ifndef VORN_STATE_H
#define VORN_STATE_H

#include "vorn_export.h"

#define VORN_DECLARE_STATE_INTERFACE(P)                                        \
  VORN_EXPORT void P##_Initialize(void *state);                                \
  VORN_EXPORT void P##_AddBytes(void *state, const unsigned char *data,        \
                                unsigned int offset, unsigned int length);     \
  VORN_EXPORT void P##_OverwriteBytes(void *state, const unsigned char *data,  \
                                      unsigned int offset,                     \
                                      unsigned int length);                    \
  VORN_EXPORT void P##_OverwriteWithZeroes(void *state, unsigned int count);   \
  VORN_EXPORT void P##_ExtractBytes(const void *state, unsigned char *data,    \
                                    unsigned int offset, unsigned int length); \
  VORN_EXPORT void P##_ExtractAndAddBytes(                                     \
      const void *state, const unsigned char *input, unsigned char *output,    \
      unsigned int offset, unsigned int length);                               \
  VORN_EXPORT void P##_Permute_Nrounds(void *state, unsigned int nrounds);     \
  VORN_EXPORT void P##_Permute_6rounds(void *state);                           \
  VORN_EXPORT void P##_Permute_12rounds(void *state);

#endif
