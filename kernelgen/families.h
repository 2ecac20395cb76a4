// The kernel families of vorn_gen, one file each, and the module each
// emitter writes (the module table is in main.cpp).
#pragma once

#include "kernelgen/avx512.h"  // the AVX-512 families
#include "kernelgen/emitter.h"

namespace vorn::gen {

namespace v1280 {
// vorn1280_avx2.cpp: the AVX2 whole permutations and fused absorbing kernels.
void emitPermute12(Module &m);      // vorn_permute12
void emitPermute6(Module &m);       // vorn_permute6
void emitAbsorbKernels(Module &m);  // vorn_absorb_blocks_edmc_r<rate>
// vorn1280_scalar.cpp: the one-round kernels vorn_round_1 .. vorn_round_12
// and the N-round chain of the generated state interface.
void emitRoundKernels(Module &m);
}  // namespace v1280

namespace v1536 {
// vorn1536_avx2.cpp: vorn1536_p12 and vorn1536_round.
void emitKernels(Module &m);
}  // namespace v1536

}  // namespace vorn::gen
