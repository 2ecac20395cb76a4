// The Vorn1280_avx2_ state interface of the generated libraries: vector byte
// operations, and the 6- and 12-round permutations, which hand the state to
// the whole-permutation kernels. Permute_Nrounds is generated with the
// one-round kernels it chains (module vorn_gen_rounds).
#include "backends/avx2/state_bytes_avx2.h"
#include "core/vorn_params.h"
#include "vorn/Vorn1280_avx2.h"
#include "vorn/vorn_kernels.h"

VORN_DEFINE_BYTE_OPERATIONS(Vorn1280_avx2, vorn::Vorn1280Geometry::stateBytes,
                            vorn::bytes::addBytesChunkStep,
                            vorn::bytes::initializeVector)

extern "C" {
void Vorn1280_avx2_Permute_6rounds(void *state) { vorn_permute6(state); }
void Vorn1280_avx2_Permute_12rounds(void *state) { vorn_permute12(state); }
}
