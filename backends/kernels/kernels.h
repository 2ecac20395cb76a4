// The kernels of the libraries beyond the seven whose kernels
// include/vorn/vorn_kernels.h declares: the AVX-512 libraries' kernels and
// those on several states at once for libvorn's batch hashing. The
// libraries export them (their catalogue rows list them), but this header is
// not installed: the names may change from one release to the next. The
// state interfaces of backends/kernels/, libvorn and the checks of the build
// include it from the source tree.
//
// AVX-512 kernels (F, VL and BW), W = 1280 or 1536; every state is the
// caller's, in place, with no alignment requirement:
//   vornW_avx512_permute12(state)           all 12 rounds
//   vornW_avx512_permute6(state)            the last 6 rounds
//   vornW_avx512_permute_n(state, nrounds)  the last min(nrounds, 12) rounds;
//                                           0 leaves the state as it was
//   vornW_avx512_absorb_edmc_rR(state, blocks, nblocks)
//                           as vorn_absorb_blocks_edmc_rR (vorn_kernels.h),
//                           for the rates R of the width: 88, 56, 24
//                           (Vorn-1280) and 120, 88, 56 (Vorn-1536; the
//                           state's last W/8 - R bytes are fed forward).
//
// Eight-lane kernels (AVX-512 F, VL and BW), in the same libraries, and on
// AVX2 in the libraries named *_avx2_lanes: eight
// independent states of width W hashed by the same instructions
// (libvorn/lanes.h states the contract). `states` is 64-byte aligned and
// lane-sliced: 64-bit word 8i + j is lane i (bytes 8i .. 8i+7 of the usual
// state layout) of stream j, for i < W/64. Only the streams j with bit
// (1 << j) set in `lanes` take part; the words of the others are left as
// they were, and their messages are not read (their pointers may be null).
//   vornW_avx512_x8_permute12(states, lanes)      all 12 rounds of each stream
//   vornW_avx512_x8_absorb_edmc_rR(states, messages, nblocks, lanes)
//                           for each stream j, nblocks EDMC steps as in
//                           vornW_avx512_absorb_edmc_rR, the first block at
//                           messages[j] (no alignment); reads exactly
//                           nblocks * R bytes of each stream taking part;
//                           nblocks may be 0.
//
// Two-message kernels (AVX-512 F, VL and BW), in the same libraries: two
// independent states in the usual layout, each with its own blocks, hashed
// by one instruction stream (the rounds of the two interleaved).
//   vornW_avx512_x2_absorb_edmc_rR(state0, state1, blocks0, blocks1, nblocks)
//                           as vornW_avx512_absorb_edmc_rR(state0, blocks0,
//                           nblocks) and vornW_avx512_absorb_edmc_rR(state1,
//                           blocks1, nblocks); the two states must not
//                           overlap (either may be used as scratch space
//                           during the call), and exactly nblocks * R bytes
//                           are read from each message.
#pragma once

#include <stdint.h>

#include "vorn/vorn_export.h"

VORN_BEGIN_DECLS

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

// The lane kernels of one width on one instruction set (ISA: avx512, or
// avx2 below).
#define VORN_DECLARE_X8_KERNELS(W, ISA, R512, R768, R1024)                     \
  VORN_EXPORT void vorn##W##_##ISA##_x8_permute12(uint64_t *states,            \
                                                   unsigned int lanes);        \
  VORN_EXPORT void vorn##W##_##ISA##_x8_absorb_edmc_r##R512(                   \
      uint64_t *states, const unsigned char *const messages[8],                \
      uint64_t nblocks, unsigned int lanes);                                   \
  VORN_EXPORT void vorn##W##_##ISA##_x8_absorb_edmc_r##R768(                   \
      uint64_t *states, const unsigned char *const messages[8],                \
      uint64_t nblocks, unsigned int lanes);                                   \
  VORN_EXPORT void vorn##W##_##ISA##_x8_absorb_edmc_r##R1024(                  \
      uint64_t *states, const unsigned char *const messages[8],                \
      uint64_t nblocks, unsigned int lanes);

VORN_DECLARE_X8_KERNELS(1280, avx512, 88, 56, 24)
VORN_DECLARE_X8_KERNELS(1536, avx512, 120, 88, 56)

#define VORN_DECLARE_X2_KERNEL(W, R)                                           \
  VORN_EXPORT void vorn##W##_avx512_x2_absorb_edmc_r##R(                       \
      void *state0, void *state1, const unsigned char *blocks0,                \
      const unsigned char *blocks1, uint64_t nblocks);
#define VORN_DECLARE_X2_KERNELS(W, R512, R768, R1024)                          \
  VORN_DECLARE_X2_KERNEL(W, R512)                                              \
  VORN_DECLARE_X2_KERNEL(W, R768)                                              \
  VORN_DECLARE_X2_KERNEL(W, R1024)

VORN_DECLARE_X2_KERNELS(1280, 88, 56, 24)
VORN_DECLARE_X2_KERNELS(1536, 120, 88, 56)
#undef VORN_DECLARE_X2_KERNELS
#undef VORN_DECLARE_X2_KERNEL

// The same contract on AVX2 (libvorn1280_avx2_lanes.so and
// libvorn1536_avx2_lanes.so): the eight streams in two groups of four,
// streams 0-3 and 4-7, both hashed in one instruction stream when both have
// a stream in `lanes`, else the one that has alone. One to four streams in
// one group cost the same (one group's time), two streams in different
// groups as much as eight (about 0.9 of two groups' time).
VORN_DECLARE_X8_KERNELS(1280, avx2, 88, 56, 24)
VORN_DECLARE_X8_KERNELS(1536, avx2, 120, 88, 56)
#undef VORN_DECLARE_X8_KERNELS

VORN_END_DECLS
