// The Vorn1536_avx2_ state interface of the generated Vorn-1536 library:
// chunk-step AddBytes and byte-fill Initialize; the 12-round permutation is
// the whole-permutation kernel, the 6- and N-round forms call the one-round
// kernel once per round with rows of RC256.
#include <cstdint>

#include "backends/avx2/state_bytes_avx2.h"
#include "core/round_sequence.h"
#include "core/vorn_params.h"
#include "vorn/Vorn1536_avx2.h"
#include "vorn/vorn_kernels.h"

namespace {

// Twelve 32-byte constant rows, row k holding RC[k] in lane 0 and zeros in
// lanes 1..3: what the one-round kernel XORs into lanes 0..3 of plane 0.
struct ConstantRows {
  alignas(32) uint64_t row[vorn::kMaxRounds][4];
};

constexpr ConstantRows makeRows() {
  ConstantRows rows{};
  for (unsigned k = 0; k < vorn::kMaxRounds; ++k) rows.row[k][0] = vorn::RC[k];
  return rows;
}

constexpr ConstantRows RC256 = makeRows();
static_assert(sizeof RC256 == 384);

// The last n rounds, one kernel call each.
void lastRounds(void *state, unsigned n) {
  for (unsigned k = vorn::kMaxRounds - n; k < vorn::kMaxRounds; ++k)
    vorn1536_round(state, RC256.row[k]);
}

}  // namespace

VORN_DEFINE_BYTE_OPERATIONS(Vorn1536_avx2, vorn::Vorn1536Geometry::stateBytes,
                            vorn::bytes::addBytesChunkStep,
                            vorn::bytes::initializeByteFill)

extern "C" {
void Vorn1536_avx2_Permute_Nrounds(void *state, unsigned int nrounds) {
  lastRounds(state, vorn::clampRounds(nrounds));
}
void Vorn1536_avx2_Permute_6rounds(void *state) { lastRounds(state, 6); }
void Vorn1536_avx2_Permute_12rounds(void *state) { vorn1536_p12(state); }
}
