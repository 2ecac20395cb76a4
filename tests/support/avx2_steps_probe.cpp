// Compiled with -mavx2: nothing else of the tests lives in this file, so no
// AVX2 instruction runs before a test has checked the processor.
#include "avx2_steps_probe.h"

#include "backends/avx2/vorn1536_avx2_steps.h"

namespace vorn::test::probe {

void rho1536(unsigned char *state) { vorn::avx1536::rho(state); }

void roundStep1536(unsigned char *state, uint64_t rc) {
  vorn::avx1536::round_step(state, rc);
}

}  // namespace vorn::test::probe
