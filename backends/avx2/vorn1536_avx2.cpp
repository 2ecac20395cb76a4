// Vorn-1536, AVX2 backend: the Vorn1536_avx2_ state interface. The round works
// on the state buffer through two step functions (vorn1536_avx2_steps.h); the
// N-round form loops over RC, the 6- and 12-round forms call the round with
// literal constants.
#include "backends/avx2/state_bytes_avx2.h"
#include "backends/avx2/vorn1536_avx2_steps.h"
#include "core/round_sequence.h"
#include "core/state_bytes.h"
#include "vorn/Vorn1536_avx2.h"

VORN_DEFINE_BYTE_OPERATIONS(Vorn1536_avx2, vorn::Vorn1536Geometry::stateBytes,
                            vorn::bytes::addBytesLaneStep,
                            vorn::bytes::initializeVector)

VORN_DEFINE_PERMUTATIONS(Vorn1536_avx2, vorn::avx1536::round_step)
