/* Vorn: the kernels of the generated libraries libvorn1280_avx2_rounds
 * (permutation and round kernels), libvorn1280_avx2_fused (all the Vorn-1280
 * ones) and libvorn1536_avx2_gen (the Vorn-1536 ones). These names are part
 * of those libraries' interface and stay as they are.
 *
 * Every kernel works in place on a caller-owned state (160 bytes for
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
 * The other libraries' kernels (the AVX-512 ones, and those on several
 * states at once for libvorn) are not part of the installed interface: their
 * names may change from one release to the next.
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

VORN_END_DECLS

#endif
