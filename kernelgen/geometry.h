// A width's geometry as the AVX-512 generators carry it while they emit
// (the numbers are core/vorn_params.h's).
#pragma once

#include <iterator>
#include <string>
#include <vector>

namespace vorn::gen {

struct Geometry {
  std::string prefix;  // the kernels' names begin with it, e.g. vorn1536_avx512
  unsigned planes = 0, stateBytes = 0;
  std::vector<unsigned> s, r;  // rho: lane offset and rotation per plane
  unsigned t[2] = {};          // theta's two rotations
};

template <class G>
Geometry geometryOf(const std::string &prefix) {
  return {prefix,
          G::planes,
          G::stateBytes,
          {std::begin(G::rhoOffset), std::end(G::rhoOffset)},
          {std::begin(G::rhoRotation), std::end(G::rhoRotation)},
          {G::thetaRotation[0], G::thetaRotation[1]}};
}

}  // namespace vorn::gen
