// What the AVX2 generators of vorn_gen share: the byte shuffles that
// rotate by whole bytes, rotl on every element, and a module's round-constant
// rows.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "core/vorn_params.h"
#include "kernelgen/emitter.h"
#include "kernelgen/x86.h"

namespace vorn::gen {

// The byte shuffle that rotates every 64-bit element left by a whole number
// of bytes: output byte i of a group takes input byte (i - bytes) mod 8.
inline std::string byteRotationName(unsigned leftBits) {
  return "rotr" + std::to_string(64 - leftBits) + "mask";
}
inline std::array<uint8_t, 32> byteRotation(unsigned leftBits) {
  std::array<uint8_t, 32> mask{};
  const unsigned shift = leftBits / 8;
  for (unsigned i = 0; i < 32; ++i)
    mask[i] = static_cast<uint8_t>((i / 8 % 2) * 8 + (i % 8 + 8 - shift) % 8);
  return mask;
}
inline bool isByteRotation(unsigned bits) { return bits % 8 == 0; }

// rotl(src, r) on every element into dst: a byte shuffle when r is whole
// bytes, else a right shift, a left shift and an OR (through tmp).
inline void rotl(Avx2 &v, Ymm dst, Ymm src, unsigned r, Ymm tmp) {
  if (isByteRotation(r)) {
    v.shufb(dst, src, Mem::rip(byteRotationName(r)));
    return;
  }
  v.shr(tmp, src, 64 - r);
  v.shl(dst, src, r);
  v.or_(dst, dst, tmp);
}

inline std::string rowName(unsigned k) { return "RC" + std::to_string(k); }

// The module's own constant rows RC0, RC1, ... for rounds RC[first] ..
// RC[11]: the round constant in lane 0, zero in lanes 1..3.
inline unsigned constantRows(Module &m, unsigned first) {
  for (unsigned k = first; k < vorn::kMaxRounds; ++k)
    m.row(rowName(k - first), {vorn::RC[k], 0, 0, 0},
          "round constant RC[" + std::to_string(k) + "] in lane 0");
  return vorn::kMaxRounds - first;
}

// One byte-shuffle mask for each distinct rotation among `rotations` that is
// a whole number of bytes.
inline void byteRotationMasks(Module &m, const std::vector<unsigned> &rotations) {
  std::vector<unsigned> done;
  for (unsigned rot : rotations) {
    if (rot == 0 || !isByteRotation(rot)) continue;
    bool seen = false;
    for (unsigned d : done) seen |= d == rot;
    if (seen) continue;
    done.push_back(rot);
    m.bytes(byteRotationName(rot), byteRotation(rot),
            "rotates every 64-bit lane left by " + std::to_string(rot));
  }
}

// The rotations of one width's round: rho's per plane, then theta's.
template <class Geometry>
inline std::vector<unsigned> roundRotations() {
  std::vector<unsigned> r(std::begin(Geometry::rhoRotation),
                          std::end(Geometry::rhoRotation));
  r.insert(r.end(), std::begin(Geometry::thetaRotation),
           std::end(Geometry::thetaRotation));
  return r;
}

}  // namespace vorn::gen
