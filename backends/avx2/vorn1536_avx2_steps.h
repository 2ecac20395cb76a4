// Vorn-1536, AVX2 step functions: rho and round_step, each working in place on
// the 192-byte state buffer. Internal to the Vorn1536_avx2 backend; included by
// its source and, for testing the steps alone, by a test probe. Include only
// from sources compiled with -mavx2.
//
// A plane of eight lanes spans two 256-bit half-plane vectors: the low half
// (lanes 0..3, bytes 64y..64y+31) and the high half (lanes 4..7). Both step
// functions are kept as separate functions on purpose: the state passes
// through the buffer between them at every step.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "core/vorn_params.h"

namespace vorn::avx1536 {
namespace {

using G = Vorn1536Geometry;
static_assert(G::planes == 3 && G::lanes == 8 && G::stateBytes == 6 * 32);

inline __m256i loadHalf(const unsigned char *s, unsigned y, unsigned half) {
  return _mm256_loadu_si256(
      reinterpret_cast<const __m256i *>(s + 64 * y + 32 * half));
}

inline void storeHalf(unsigned char *s, unsigned y, unsigned half, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(s + 64 * y + 32 * half), v);
}

inline uint64_t loadLane(const unsigned char *s, unsigned i) {
  uint64_t v;
  memcpy(&v, s + 8 * i, 8);
  return v;
}

inline void storeLane(unsigned char *s, unsigned i, uint64_t v) {
  memcpy(s + 8 * i, &v, 8);
}

template <unsigned r>
inline __m256i rotlVector(__m256i v) {
  static_assert(r > 0 && r < 64);
  return _mm256_or_si256(_mm256_slli_epi64(v, r),
                         _mm256_srli_epi64(v, 64 - r));
}

// In each 128-bit half: the upper lane of v followed by the lower lane of u.
inline __m256i alignOver(__m256i u, __m256i v) {
  return _mm256_alignr_epi8(u, v, 8);
}

// The upper 128 bits of a followed by the lower 128 bits of b.
inline __m256i crossHalves(__m256i a, __m256i b) {
  return _mm256_permute2x128_si256(a, b, 0x21);
}

static_assert(G::rhoOffset[0] == 0 && G::rhoRotation[0] == 0);
static_assert(G::rhoOffset[1] == 5 && G::rhoOffset[2] == 3 &&
              G::rhoRotation[2] == 0,
              "the lane moves below are built for these offsets");

// rho in place: plane 0 stays; new lane x of plane 1 is old lane x + 5,
// rotated; new lane x of plane 2 is old lane x + 3.
[[gnu::noinline]] void rho(unsigned char *s) {
  {
    const __m256i lo = loadHalf(s, 1, 0), hi = loadHalf(s, 1, 1);
    const __m256i lanes6701 = crossHalves(hi, lo);
    const __m256i lanes2345 = crossHalves(lo, hi);
    const __m256i newLo = alignOver(lanes6701, hi);  // 5, 6, 7, 0
    const __m256i newHi = alignOver(lanes2345, lo);  // 1, 2, 3, 4
    storeHalf(s, 1, 0, rotlVector<G::rhoRotation[1]>(newLo));
    storeHalf(s, 1, 1, rotlVector<G::rhoRotation[1]>(newHi));
  }
  {
    const __m256i lo = loadHalf(s, 2, 0), hi = loadHalf(s, 2, 1);
    const __m256i lanes2345 = crossHalves(lo, hi);
    const __m256i lanes6701 = crossHalves(hi, lo);
    storeHalf(s, 2, 0, alignOver(hi, lanes2345));  // 3, 4, 5, 6
    storeHalf(s, 2, 1, alignOver(lo, lanes6701));  // 7, 0, 1, 2
  }
}

// One round in place: iota, chi, rho, theta, rho.
[[gnu::noinline]] void round_step(unsigned char *s, uint64_t rc) {
  storeLane(s, 0, loadLane(s, 0) ^ rc);  // iota

  // chi on the low halves, then on the high halves, each plane updated in
  // place reading the planes already updated (the same function for three
  // planes). The new plane 0 is kept: rho leaves it alone and theta needs it.
  __m256i kept0[2];
  for (unsigned half = 0; half < 2; ++half) {
    __m256i h0 = loadHalf(s, 0, half);
    __m256i h1 = loadHalf(s, 1, half);
    __m256i h2 = loadHalf(s, 2, half);
    h0 = _mm256_xor_si256(h0, _mm256_andnot_si256(h1, h2));
    h1 = _mm256_xor_si256(h1, _mm256_andnot_si256(h2, h0));
    h2 = _mm256_xor_si256(h2, _mm256_andnot_si256(h0, h1));
    storeHalf(s, 0, half, h0);
    storeHalf(s, 1, half, h1);
    storeHalf(s, 2, half, h2);
    kept0[half] = h0;
  }

  rho(s);

  // theta. Parities of columns 0..3 and 4..7 as two vectors; the shift by one
  // column crosses from one vector to the other, so the effects are formed
  // lane by lane in scalar registers.
  alignas(32) uint64_t parity[G::lanes];
  for (unsigned half = 0; half < 2; ++half)
    _mm256_store_si256(
        reinterpret_cast<__m256i *>(parity + 4 * half),
        _mm256_xor_si256(kept0[half], _mm256_xor_si256(loadHalf(s, 1, half),
                                                       loadHalf(s, 2, half))));
  uint64_t effect[G::lanes];
#pragma GCC unroll 8
  for (unsigned x = 0; x < G::lanes; ++x) {
    const uint64_t p = parity[(x + G::lanes - 1) % G::lanes];
    effect[x] = rotl(p, G::thetaRotation[0]) ^ rotl(p, G::thetaRotation[1]);
  }
#pragma GCC unroll 8
  for (unsigned x = 0; x < G::lanes; ++x) {
    storeLane(s, G::lanes + x, loadLane(s, G::lanes + x) ^ effect[x]);
    storeLane(s, 2 * G::lanes + x, loadLane(s, 2 * G::lanes + x) ^ effect[x]);
  }
  // Plane 0 from its kept copy: the low half as one vector, the high half
  // lane by lane.
  storeHalf(s, 0, 0,
            _mm256_xor_si256(kept0[0],
                             _mm256_loadu_si256(
                                 reinterpret_cast<const __m256i *>(effect))));
  alignas(32) uint64_t high0[4];
  _mm256_store_si256(reinterpret_cast<__m256i *>(high0), kept0[1]);
#pragma GCC unroll 4
  for (unsigned x = 4; x < G::lanes; ++x)
    storeLane(s, x, high0[x - 4] ^ effect[x]);

  rho(s);
}

}  // namespace
}  // namespace vorn::avx1536
