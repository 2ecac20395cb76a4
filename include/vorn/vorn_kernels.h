/* Vorn: the generated kernels. The Vorn-1280 kernels are exported by
 * libvorn1280_avx2_rounds (permutation and round kernels) and
 * libvorn1280_avx2_fused (all of them); the Vorn-1536 kernels by
 * libvorn1536_avx2_gen; the AVX-512 kernels (vorn1280_avx512_...,
 * vorn1536_avx512_...) and the eight-lane kernels (vorn1280_x8_...,
 * vorn1536_x8_...) by libvorn1280_avx512 and libvorn1536_avx512.
 *
 * Every kernel but the eight-lane ones (at the end) works in place on a
 * caller-owned state (160 bytes for
 * Vorn-1280, 192 for Vorn-1536) with no alignment requirement, touches no
 * other byte of it, and returns nothing. The permutation and absorbing
 * kernels need AVX2; the Vorn-1280 round kernels need only the x86-64
 * baseline.
 *
 *   vorn_permute12(state)   all 12 rounds
 *   vorn_permute6(state)    the last 6 rounds
 *   vorn_round_k(state)     one round: the k-th last of the 12, so that
 *                           vorn_round_n, ..., vorn_round_1 called in that
 *                           order are the last n rounds
 *   vorn_absorb_blocks_edmc_rR(state, blocks, nblocks)
 *                           absorbs nblocks whole blocks of R bytes (R = 88,
 *                           56, 24: the rates of 512-, 768- and 1024-bit
 *                           digests), each as XOR into the first R state
 *                           bytes, 6 rounds, feed-forward of the state's last
 *                           160 - R bytes from before those rounds, 6 rounds.
 *                           Reads exactly nblocks * R bytes; nblocks may be 0.
 *
 *   vorn1536_p12(state)     all 12 rounds of Vorn-1536 (AVX2)
 *   vorn1536_round(state, row)
 *                           one round of Vorn-1536 (AVX2) whose iota XORs the
 *                           32 bytes at row (no alignment) into state bytes
 *                           0..31; a row with a round constant in its first
 *                           8 bytes and zeros after them gives that round.
 *
 * AVX-512 kernels (F, VL and BW), W = 1280 or 1536:
 *   vornW_avx512_permute12(state)           all 12 rounds
 *   vornW_avx512_permute6(state)            the last 6 rounds
 *   vornW_avx512_permute_n(state, nrounds)  the last min(nrounds, 12) rounds;
 *                                           0 leaves the state as it was
 *   vornW_avx512_absorb_edmc_rR(state, blocks, nblocks)
 *                           as vorn_absorb_blocks_edmc_rR above, for the
 *                           rates R of the width: 88, 56, 24 (Vorn-1280) and
 *                           120, 88, 56 (Vorn-1536; the state's last W/8 - R
 *                           bytes are fed forward).
 *
 * Eight-lane kernels (AVX-512 F, VL and BW), also in libvorn1280_avx512 and
 * libvorn1536_avx512: eight independent states of width W hashed by the
 * same instructions. `states` is 64-byte aligned and lane-sliced: 64-bit
 * word 8i + j is lane i (bytes 8i .. 8i+7 of the usual state layout) of
 * stream j, for i < W/64. Only the streams j with bit (1 << j) set in
 * `lanes` take part; the words of the others are left as they were, and
 * their messages are not read (their pointers may be null).
 *   vornW_x8_permute12(states, lanes)      all 12 rounds of each stream
 *   vornW_x8_absorb_edmc_rR(states, messages, nblocks, lanes)
 *                           for each stream j, nblocks EDMC steps as in
 *                           vornW_avx512_absorb_edmc_rR, the first block at
 *                           messages[j] (no alignment); reads exactly
 *                           nblocks * R bytes of each stream taking part;
 *                           nblocks may be 0.
 */
#ifndef VORN_VORN_KERNELS_H
#define VORN_VORN_KERNELS_H

#include <stdint.h>

#include "vorn_export.h"

VORN_BEGIN_DECLS

VORN_EXPORT void vorn_permute12(void *state);
VORN_EXPORT void vorn_permute6(void *state);

VORN_EXPORT void vorn_round_1(void *state);
VORN_EXPORT void vorn_round_2(void *state);
VORN_EXPORT void vorn_round_3(void *state);
VORN_EXPORT void vorn_round_4(void *state);
VORN_EXPORT void vorn_round_5(void *state);
VORN_EXPORT void vorn_round_6(void *state);
VORN_EXPORT void vorn_round_7(void *state);
VORN_EXPORT void vorn_round_8(void *state);
VORN_EXPORT void vorn_round_9(void *state);
VORN_EXPORT void vorn_round_10(void *state);
VORN_EXPORT void vorn_round_11(void *state);
VORN_EXPORT void vorn_round_12(void *state);

VORN_EXPORT void vorn_absorb_blocks_edmc_r88(void *state,
                                             const unsigned char *blocks,
                                             uint64_t nblocks);
VORN_EXPORT void vorn_absorb_blocks_edmc_r56(void *state,
                                             const unsigned char *blocks,
                                             uint64_t nblocks);
VORN_EXPORT void vorn_absorb_blocks_edmc_r24(void *state,
                                             const unsigned char *blocks,
                                             uint64_t nblocks);

VORN_EXPORT void vorn1536_p12(void *state);
VORN_EXPORT void vorn1536_round(void *state, const void *row);

#define VORN_DECLARE_AVX512_KERNELS(W, R512, R768, R1024)                      \
  VORN_EXPORT void vorn##W##_avx512_permute12(void *state);                    \
  VORN_EXPORT void vorn##W##_avx512_permute6(void *state);                     \
  VORN_EXPORT void vorn##W##_avx512_permute_n(void *state,                     \
                                               unsigned int nrounds);          \
  VORN_EXPORT void vorn##W##_avx512_absorb_edmc_r##R512(                       \
      void *state, const unsigned char *blocks, uint64_t nblocks);             \
  VORN_EXPORT void vorn##W##_avx512_absorb_edmc_r##R768(                       \
      void *state, const unsigned char *blocks, uint64_t nblocks);             \
  VORN_EXPORT void vorn##W##_avx512_absorb_edmc_r##R1024(                      \
      void *state, const unsigned char *blocks, uint64_t nblocks);

VORN_DECLARE_AVX512_KERNELS(1280, 88, 56, 24)
VORN_DECLARE_AVX512_KERNELS(1536, 120, 88, 56)
#undef VORN_DECLARE_AVX512_KERNELS

#define VORN_DECLARE_X8_KERNELS(W, R512, R768, R1024)                          \
  VORN_EXPORT void vorn##W##_x8_permute12(uint64_t *states, unsigned int lanes); \
  VORN_EXPORT void vorn##W##_x8_absorb_edmc_r##R512(                           \
      uint64_t *states, const unsigned char *const messages[8],                \
      uint64_t nblocks, unsigned int lanes);                                   \
  VORN_EXPORT void vorn##W##_x8_absorb_edmc_r##R768(                           \
      uint64_t *states, const unsigned char *const messages[8],                \
      uint64_t nblocks, unsigned int lanes);                                   \
  VORN_EXPORT void vorn##W##_x8_absorb_edmc_r##R1024(                          \
      uint64_t *states, const unsigned char *const messages[8],                \
      uint64_t nblocks, unsigned int lanes);

VORN_DECLARE_X8_KERNELS(1280, 88, 56, 24)
VORN_DECLARE_X8_KERNELS(1536, 120, 88, 56)
#undef VORN_DECLARE_X8_KERNELS

VORN_END_DECLS

#endif
