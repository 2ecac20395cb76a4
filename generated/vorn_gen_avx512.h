// The AVX-512 kernel families of vorn_gen (generated/vorn_gen_avx512.cpp):
// one module per width, each with the 12-, 6- and N-round permutations and
// the fused absorbing kernels for the width's three rates.
#pragma once

#include "generated/vorn_gen_core.h"

namespace vorn::gen {

void emitVorn1280Avx512(Module &m);
void emitVorn1536Avx512(Module &m);

}  // namespace vorn::gen
