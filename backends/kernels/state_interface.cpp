// The state interface of a library of generated kernels whose kernel sets
// give the three whole permutations of one state (PERMUTE12, PERMUTE6 and
// PERMUTE_N in the catalogue; vorn_add_library takes this source for such a
// row when it names none): the byte operations in their vector form,
// compiled for AVX2 only (so that memcheck, which cannot run AVX-512 code,
// still follows them), and the permutations, which hand the state to the
// kernels VORN_PERMUTE12, VORN_PERMUTE6 and VORN_PERMUTE_N.
#include "backends/avx2/state_bytes_avx2.h"
#include "backends/kernels/kernels.h"
#include "vorn/vorn_kernels.h"
#include "vorn/vorn_state.h"

#define VORN_CAT_(a, b) a##b
#define VORN_CAT(a, b) VORN_CAT_(a, b)
#define VORN_OP(name) VORN_CAT(VORN_PREFIX, VORN_CAT(_, name))

// The prefix is a macro: expanded before the names are pasted together.
#define VORN_DECLARE_FOR(P) VORN_DECLARE_STATE_INTERFACE(P)
#define VORN_DEFINE_FOR(P, N, ADD_BYTES, INITIALIZE) \
  VORN_DEFINE_BYTE_OPERATIONS(P, N, ADD_BYTES, INITIALIZE)

extern "C" {
VORN_DECLARE_FOR(VORN_PREFIX)
}

VORN_DEFINE_FOR(VORN_PREFIX, VORN_WIDTH / 8, vorn::bytes::addBytesChunkStep,
                vorn::bytes::initializeVector)

extern "C" {
void VORN_OP(Permute_Nrounds)(void *state, unsigned int nrounds) {
  VORN_PERMUTE_N(state, nrounds);
}
void VORN_OP(Permute_6rounds)(void *state) { VORN_PERMUTE6(state); }
void VORN_OP(Permute_12rounds)(void *state) { VORN_PERMUTE12(state); }
}
