// Vorn-1280, portable 64-bit backend: the Vorn1280_plain_ state interface.
#include "core/round_sequence.h"
#include "core/state_bytes.h"
#include "core/vorn_params.h"
#include "vorn/Vorn1280_plain.h"

namespace {

using G = vorn::Vorn1280Geometry;
using vorn::rotl;
using vorn::bytes::load64;
using vorn::bytes::store64;

constexpr unsigned kLanes = G::planes * G::lanes;

constexpr unsigned lane(unsigned x, unsigned y) {
  return G::lanes * (y % G::planes) + x % G::lanes;
}

// One whole round in a single pass: all twenty lanes are read into locals
// before any is written, and each output lane is written exactly once.
inline void roundStep(unsigned char *state, uint64_t rc) {
  uint64_t a[kLanes];
#pragma GCC unroll 20
  for (unsigned i = 0; i < kLanes; ++i) a[i] = load64(state + 8 * i);

  a[0] ^= rc;  // iota

  // chi along each column, every output from the values before the step.
  uint64_t c[kLanes];
#pragma GCC unroll 5
  for (unsigned y = 0; y < G::planes; ++y)
#pragma GCC unroll 4
    for (unsigned x = 0; x < G::lanes; ++x)
      c[lane(x, y)] = a[lane(x, y)] ^ (~a[lane(x, y + 1)] & a[lane(x, y + 2)]);

  // First rho: lane choice and rotation folded together.
  uint64_t b[kLanes];
#pragma GCC unroll 5
  for (unsigned y = 0; y < G::planes; ++y)
#pragma GCC unroll 4
    for (unsigned x = 0; x < G::lanes; ++x)
      b[lane(x, y)] = rotl(c[lane(x + G::rhoOffset[y], y)], G::rhoRotation[y]);

  // theta: column parities, then the effect of column x - 1 on column x.
  uint64_t p[G::lanes], e[G::lanes];
#pragma GCC unroll 4
  for (unsigned x = 0; x < G::lanes; ++x)
    p[x] = b[lane(x, 0)] ^ b[lane(x, 1)] ^ b[lane(x, 2)] ^ b[lane(x, 3)] ^
           b[lane(x, 4)];
#pragma GCC unroll 4
  for (unsigned x = 0; x < G::lanes; ++x) {
    const uint64_t q = p[(x + G::lanes - 1) % G::lanes];
    e[x] = rotl(q, G::thetaRotation[0]) ^ rotl(q, G::thetaRotation[1]);
  }

  // theta applied and the second rho, writing each output lane once.
#pragma GCC unroll 5
  for (unsigned y = 0; y < G::planes; ++y)
#pragma GCC unroll 4
    for (unsigned x = 0; x < G::lanes; ++x) {
      const unsigned from = (x + G::rhoOffset[y]) % G::lanes;
      store64(state + 8 * lane(x, y),
              rotl(b[lane(from, y)] ^ e[from], G::rhoRotation[y]));
    }
}

}  // namespace

VORN_DEFINE_BYTE_OPERATIONS(Vorn1280_plain, G::stateBytes,
                            vorn::bytes::addBytesLaneStep,
                            vorn::bytes::initializeByteFill)

VORN_DEFINE_PERMUTATIONS(Vorn1280_plain, roundStep)
