// The generators of vorn_gen, the modules each one writes, and the
// emit function of each module (the module table is in main.cpp; the
// catalogue's kernel sets list the modules).
#pragma once

#include "kernelgen/emitter.h"

namespace vorn::gen {

namespace v1280 {
// vorn1280_avx2.cpp: the AVX2 whole permutations and fused absorbing kernels.
void emitPermute12(Module &m);      // vorn_permute12
void emitPermute6(Module &m);       // vorn_permute6
void emitAbsorbKernels(Module &m);  // vorn_absorb_blocks_edmc_r<rate>
// vorn1280_scalar.cpp: the one-round kernels vorn_round_1 .. vorn_round_12
// and the N-round chain over them (hidden: the state interface's).
void emitRoundKernels(Module &m);
}  // namespace v1280

namespace v1536 {
// vorn1536_avx2.cpp: vorn1536_p12 and vorn1536_round.
void emitKernels(Module &m);
}  // namespace v1536

// avx512_kernels.cpp (on avx512_round.h and avx512_frames.h): per width the
// 12-, 6- and N-round permutations and an absorbing kernel per rate.
void emitVorn1280Avx512(Module &m);
void emitVorn1536Avx512(Module &m);

// avx512_x8.cpp: the eight-lane kernels, per width the 12-round permutation
// and an absorbing kernel per rate for eight lane-sliced states.
void emitVorn1280Avx512X8(Module &m);
void emitVorn1536Avx512X8(Module &m);

// avx512_x2.cpp: the two-message kernels, per width an absorbing kernel per
// rate for two states and two messages at once.
void emitVorn1280Avx512X2(Module &m);
void emitVorn1536Avx512X2(Module &m);

// avx2_x8.cpp: the AVX2 lane kernels, per width the 12-round permutation
// and an absorbing kernel per rate for eight lane-sliced states, in two
// groups of four.
void emitVorn1280Avx2X8(Module &m);
void emitVorn1536Avx2X8(Module &m);

}  // namespace vorn::gen
