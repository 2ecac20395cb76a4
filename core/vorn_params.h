// The constants of the Vorn permutations, defined once for every backend, the
// kernel generator and the tests.
#pragma once

#include <cstdint>

namespace vorn {

// Round constants, the same for both widths. A permutation of n rounds uses
// the last n entries, so the 6-round form starts at RC[6].
inline constexpr uint64_t RC[12] = {0x58,  0x38, 0x3C0, 0xD0,  0x120, 0x14,
                                    0x60,  0x2C, 0x380, 0xF0,  0x1A0, 0x12};
inline constexpr unsigned kMaxRounds = 12;

// Geometry of one width: planes of lanes, the rho step of each plane (new lane
// x takes old lane (x + rhoOffset[y]) mod lanes, rotated left by
// rhoRotation[y]) and the two rotations of the theta effect.
struct Vorn1280Geometry {
  static constexpr unsigned planes = 5;
  static constexpr unsigned lanes = 4;
  static constexpr unsigned stateBytes = 160;
  static constexpr unsigned rhoOffset[planes] = {0, 3, 1, 0, 2};
  static constexpr unsigned rhoRotation[planes] = {0, 5, 24, 1, 3};
  static constexpr unsigned thetaRotation[2] = {5, 14};
};

struct Vorn1536Geometry {
  static constexpr unsigned planes = 3;
  static constexpr unsigned lanes = 8;
  static constexpr unsigned stateBytes = 192;
  static constexpr unsigned rhoOffset[planes] = {0, 5, 3};
  static constexpr unsigned rhoRotation[planes] = {0, 3, 0};
  static constexpr unsigned thetaRotation[2] = {20, 56};
};

constexpr uint64_t rotl(uint64_t v, unsigned r) {
  return r == 0 ? v : (v << r) | (v >> (64 - r));
}

}  // namespace vorn
