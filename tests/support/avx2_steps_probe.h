// The internal step functions of the Vorn-1536 AVX2 backend, compiled into
// the test executable (with -mavx2, in avx2_steps_probe.cpp only) so that they
// can be tested alone. Call them only on a processor with AVX2.
#pragma once

#include <cstdint>

namespace vorn::test::probe {

void rho1536(unsigned char *state);
void roundStep1536(unsigned char *state, uint64_t rc);

}  // namespace vorn::test::probe
