// The three permutation entry points of a backend whose round is a function
// ROUND(state, rc) on the state buffer: N rounds loop over RC, the 6- and
// 12-round forms are straight sequences with the constants as literals.
#pragma once

#include <cstdint>
#include <utility>

#include "core/vorn_params.h"

namespace vorn {

template <unsigned kFirst, class Round>
inline void roundsFrom(unsigned char *state, Round round) {
  [state, round]<std::size_t... k>(std::index_sequence<k...>) {
    (round(state, RC[kFirst + k]), ...);
  }(std::make_index_sequence<kMaxRounds - kFirst>{});
}

inline unsigned clampRounds(unsigned nrounds) {
  return nrounds > kMaxRounds ? kMaxRounds : nrounds;
}

}  // namespace vorn

#define VORN_DEFINE_PERMUTATIONS(P, ROUND)                                     \
  extern "C" {                                                                 \
  void P##_Permute_Nrounds(void *state, unsigned int nrounds) {               \
    const unsigned n = vorn::clampRounds(nrounds);                             \
    for (unsigned k = vorn::kMaxRounds - n; k < vorn::kMaxRounds; ++k)         \
      ROUND(static_cast<unsigned char *>(state), vorn::RC[k]);                 \
  }                                                                            \
  void P##_Permute_6rounds(void *state) {                                      \
    vorn::roundsFrom<6>(static_cast<unsigned char *>(state),                   \
                        [](unsigned char *s, uint64_t rc) { ROUND(s, rc); });  \
  }                                                                            \
  void P##_Permute_12rounds(void *state) {                                     \
    vorn::roundsFrom<0>(static_cast<unsigned char *>(state),                   \
                        [](unsigned char *s, uint64_t rc) { ROUND(s, rc); });  \
  }                                                                            \
  }
