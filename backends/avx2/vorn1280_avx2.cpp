// Vorn-1280, AVX2 backend: the Vorn1280_avx2_ state interface.
//
// Each plane is one 256-bit vector (element x = lane x of the plane). A call
// loads the five planes once, runs all its rounds on them in registers and
// stores them once; the round is expanded inline into each entry point. The
// lane moves of rho and the column shift of theta are VPERMQ element
// permutations, and every rotation is a shift-shift-OR.
#include <immintrin.h>

#include <cstdint>
#include <utility>

#include "backends/avx2/state_bytes_avx2.h"
#include "core/round_sequence.h"
#include "core/state_bytes.h"
#include "core/vorn_params.h"
#include "vorn/Vorn1280_avx2.h"

#define VORN_ALWAYS_INLINE inline __attribute__((always_inline))

namespace {

using G = vorn::Vorn1280Geometry;
static_assert(G::planes == 5 && G::lanes == 4 && G::stateBytes == 5 * 32);

struct Planes {
  __m256i a0, a1, a2, a3, a4;
};

template <unsigned r>
VORN_ALWAYS_INLINE __m256i rotl(__m256i v) {
  static_assert(r > 0 && r < 64);
  return _mm256_or_si256(_mm256_slli_epi64(v, r),
                         _mm256_srli_epi64(v, 64 - r));
}

// VPERMQ immediate that makes new element x the old element (x + s) mod 4.
constexpr int permuteImmediate(unsigned s) {
  int imm = 0;
  for (unsigned x = 0; x < G::lanes; ++x)
    imm |= static_cast<int>((x + s) % G::lanes) << (2 * x);
  return imm;
}
static_assert(permuteImmediate(3) == 0x93 && permuteImmediate(1) == 0x39 &&
              permuteImmediate(2) == 0x4E);

// rho on plane y: element permutation, then rotation of every element.
template <unsigned y>
VORN_ALWAYS_INLINE __m256i rhoPlane(__m256i v) {
  constexpr unsigned s = G::rhoOffset[y];
  constexpr unsigned r = G::rhoRotation[y];
  if constexpr (s != 0) v = _mm256_permute4x64_epi64(v, permuteImmediate(s));
  if constexpr (r != 0) v = rotl<r>(v);
  return v;
}

VORN_ALWAYS_INLINE void rho(Planes &p) {
  p.a0 = rhoPlane<0>(p.a0);
  p.a1 = rhoPlane<1>(p.a1);
  p.a2 = rhoPlane<2>(p.a2);
  p.a3 = rhoPlane<3>(p.a3);
  p.a4 = rhoPlane<4>(p.a4);
}

// One round; rc is the round constant in element 0 and zero elsewhere.
VORN_ALWAYS_INLINE void roundStep(Planes &p, __m256i rc) {
  p.a0 = _mm256_xor_si256(p.a0, rc);  // iota

  // chi: all five outputs from the planes before the step.
  Planes b;
  b.a0 = _mm256_xor_si256(p.a0, _mm256_andnot_si256(p.a1, p.a2));
  b.a1 = _mm256_xor_si256(p.a1, _mm256_andnot_si256(p.a2, p.a3));
  b.a2 = _mm256_xor_si256(p.a2, _mm256_andnot_si256(p.a3, p.a4));
  b.a3 = _mm256_xor_si256(p.a3, _mm256_andnot_si256(p.a4, p.a0));
  b.a4 = _mm256_xor_si256(p.a4, _mm256_andnot_si256(p.a0, p.a1));

  rho(b);

  // theta: element x of the parity vector is column x's parity; shifting it
  // by one element gives each column the parity of the column before it.
  const __m256i parity = _mm256_xor_si256(
      _mm256_xor_si256(_mm256_xor_si256(b.a0, b.a1), _mm256_xor_si256(b.a2, b.a3)),
      b.a4);
  const __m256i previous =
      _mm256_permute4x64_epi64(parity, permuteImmediate(G::lanes - 1));
  const __m256i effect =
      _mm256_xor_si256(rotl<G::thetaRotation[0]>(previous),
                       rotl<G::thetaRotation[1]>(previous));
  b.a0 = _mm256_xor_si256(b.a0, effect);
  b.a1 = _mm256_xor_si256(b.a1, effect);
  b.a2 = _mm256_xor_si256(b.a2, effect);
  b.a3 = _mm256_xor_si256(b.a3, effect);
  b.a4 = _mm256_xor_si256(b.a4, effect);

  rho(b);
  p = b;
}

VORN_ALWAYS_INLINE __m256i constantVector(uint64_t rc) {
  return _mm256_set_epi64x(0, 0, 0, static_cast<long long>(rc));
}

VORN_ALWAYS_INLINE __m256i loadPlane(const unsigned char *s, unsigned y) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + 32 * y));
}

VORN_ALWAYS_INLINE void storePlane(unsigned char *s, unsigned y, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(s + 32 * y), v);
}

VORN_ALWAYS_INLINE Planes load(const void *state) {
  const auto *s = static_cast<const unsigned char *>(state);
  return {loadPlane(s, 0), loadPlane(s, 1), loadPlane(s, 2), loadPlane(s, 3),
          loadPlane(s, 4)};
}

VORN_ALWAYS_INLINE void store(void *state, const Planes &p) {
  auto *s = static_cast<unsigned char *>(state);
  storePlane(s, 0, p.a0);
  storePlane(s, 1, p.a1);
  storePlane(s, 2, p.a2);
  storePlane(s, 3, p.a3);
  storePlane(s, 4, p.a4);
}

// The rounds with RC[kFirst] .. RC[11] in a straight sequence, each constant a
// literal vector.
template <unsigned kFirst, std::size_t... k>
VORN_ALWAYS_INLINE void roundsFrom(Planes &p, std::index_sequence<k...>) {
  (roundStep(p, constantVector(vorn::RC[kFirst + k])), ...);
}

template <unsigned kFirst>
VORN_ALWAYS_INLINE void roundsFrom(Planes &p) {
  roundsFrom<kFirst>(p, std::make_index_sequence<vorn::kMaxRounds - kFirst>{});
}

}  // namespace

VORN_DEFINE_BYTE_OPERATIONS(Vorn1280_avx2, G::stateBytes,
                            vorn::bytes::addBytesLaneStep,
                            vorn::bytes::initializeVector)

extern "C" {

void Vorn1280_avx2_Permute_Nrounds(void *state, unsigned int nrounds) {
  const unsigned n = vorn::clampRounds(nrounds);
  if (n == 0) return;
  Planes p = load(state);
  for (unsigned k = vorn::kMaxRounds - n; k < vorn::kMaxRounds; ++k)
    roundStep(p, constantVector(vorn::RC[k]));
  store(state, p);
}

void Vorn1280_avx2_Permute_6rounds(void *state) {
  Planes p = load(state);
  roundsFrom<6>(p);
  store(state, p);
}

void Vorn1280_avx2_Permute_12rounds(void *state) {
  Planes p = load(state);
  roundsFrom<0>(p);
  store(state, p);
}

}  // extern "C"
