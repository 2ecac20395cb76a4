// The Vorn1280_avx2_ state interface of the generated Vorn-1280 AVX2
// libraries (vorn1280_avx2_rounds, vorn1280_avx2_fused): vector byte
// operations, and the permutations, which hand the state to the kernels:
// the whole-permutation kernels for 6 and 12 rounds, and for N rounds the
// chain over the one-round kernels that their module carries unexported.
#include "backends/avx2/state_bytes_avx2.h"
#include "core/vorn_params.h"
#include "vorn/Vorn1280_avx2.h"
#include "vorn/vorn_kernels.h"

extern "C" {
// The last min(nrounds, 12) rounds, one kernel call each (module
// vorn_gen_rounds; hidden: not exported).
__attribute__((visibility("hidden"))) void vorn1280_scalar_permute_n(
    void *state, unsigned int nrounds);
}

VORN_DEFINE_BYTE_OPERATIONS(Vorn1280_avx2, vorn::Vorn1280Geometry::stateBytes,
                            vorn::bytes::addBytesChunkStep,
                            vorn::bytes::initializeVector)

extern "C" {
void Vorn1280_avx2_Permute_Nrounds(void *state, unsigned int nrounds) {
  vorn1280_scalar_permute_n(state, nrounds);
}
void Vorn1280_avx2_Permute_6rounds(void *state) { vorn_permute6(state); }
void Vorn1280_avx2_Permute_12rounds(void *state) { vorn_permute12(state); }
}
