// The AVX-512 kernel families of vorn_gen (kernelgen/avx512.cpp):
// one module per width, each with the 12-, 6- and N-round permutations and
// the fused absorbing kernels for the width's three rates.
#pragma once

#include "kernelgen/emitter.h"

namespace vorn::gen {

void emitVorn1280Avx512(Module &m);
void emitVorn1536Avx512(Module &m);

// The eight-lane kernels (kernelgen/avx512_x8.cpp): per width the 12-round
// permutation and an absorbing kernel per rate, for eight lane-sliced states.
void emitVorn1280X8(Module &m);
void emitVorn1536X8(Module &m);

}  // namespace vorn::gen
