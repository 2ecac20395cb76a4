// Vorn-1536, portable 64-bit backend: the Vorn1536_plain_ state interface.
// chi and theta are step functions working in place on the state; rho is
// written out where it is used.
#include "core/round_sequence.h"
#include "core/state_bytes.h"
#include "core/vorn_params.h"
#include "vorn/Vorn1536_plain.h"

namespace {

using G = vorn::Vorn1536Geometry;
using vorn::rotl;
using vorn::bytes::load64;
using vorn::bytes::store64;

constexpr unsigned kLanes = G::planes * G::lanes;

inline uint64_t get(const unsigned char *s, unsigned x, unsigned y) {
  return load64(s + 8 * (G::lanes * y + x % G::lanes));
}

inline void put(unsigned char *s, unsigned x, unsigned y, uint64_t v) {
  store64(s + 8 * (G::lanes * y + x % G::lanes), v);
}

// chi in place, plane 0 first, then plane 1 reading the new plane 0, then
// plane 2 reading the new planes 0 and 1; for three planes this equals the
// simultaneous definition.
inline void chi(unsigned char *s) {
#pragma GCC unroll 3
  for (unsigned y = 0; y < G::planes; ++y)
#pragma GCC unroll 8
    for (unsigned x = 0; x < G::lanes; ++x)
      put(s, x, y,
          get(s, x, y) ^ (~get(s, x, (y + 1) % G::planes) &
                          get(s, x, (y + 2) % G::planes)));
}

// rho: plane 0 stays; planes 1 and 2 are rewritten from a copy.
inline void rho(unsigned char *s) {
#pragma GCC unroll 2
  for (unsigned y = 1; y < G::planes; ++y) {
    uint64_t old[G::lanes];
#pragma GCC unroll 8
    for (unsigned x = 0; x < G::lanes; ++x) old[x] = get(s, x, y);
#pragma GCC unroll 8
    for (unsigned x = 0; x < G::lanes; ++x)
      put(s, x, y,
          rotl(old[(x + G::rhoOffset[y]) % G::lanes], G::rhoRotation[y]));
  }
}

// theta: all eight parities before anything is written, then each effect into
// the three lanes of its column.
inline void theta(unsigned char *s) {
  uint64_t p[G::lanes];
#pragma GCC unroll 8
  for (unsigned x = 0; x < G::lanes; ++x)
    p[x] = get(s, x, 0) ^ get(s, x, 1) ^ get(s, x, 2);
#pragma GCC unroll 8
  for (unsigned x = 0; x < G::lanes; ++x) {
    const uint64_t q = p[(x + G::lanes - 1) % G::lanes];
    const uint64_t e =
        rotl(q, G::thetaRotation[0]) ^ rotl(q, G::thetaRotation[1]);
#pragma GCC unroll 3
    for (unsigned y = 0; y < G::planes; ++y) put(s, x, y, get(s, x, y) ^ e);
  }
}

inline void roundStep(unsigned char *s, uint64_t rc) {
  store64(s, load64(s) ^ rc);  // iota
  chi(s);
  rho(s);
  theta(s);
  rho(s);
}

static_assert(kLanes * 8 == G::stateBytes);

}  // namespace

VORN_DEFINE_BYTE_OPERATIONS(Vorn1536_plain, G::stateBytes,
                            vorn::bytes::addBytesLaneStep,
                            vorn::bytes::initializeByteFill)

VORN_DEFINE_PERMUTATIONS(Vorn1536_plain, roundStep)
