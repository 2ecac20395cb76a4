// The state interface of the AVX-512 libraries (Vorn1280_avx512_,
// Vorn1536_avx512_), one source for both widths: the byte operations in
// their vector form, compiled for AVX2 only (so that memcheck, which cannot
// run AVX-512 code, still follows them), and the permutations, which hand
// the state to the generated kernels of the width.
#include "backends/avx2/state_bytes_avx2.h"
#include "vorn/vorn_kernels.h"
#include "vorn/vorn_state.h"

#define VORN_CAT_(a, b) a##b
#define VORN_CAT(a, b) VORN_CAT_(a, b)
#define VORN_KERNEL(name) VORN_CAT(VORN_CAT(vorn, VORN_WIDTH), VORN_CAT(_avx512_, name))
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
  VORN_KERNEL(permute_n)(state, nrounds);
}
void VORN_OP(Permute_6rounds)(void *state) { VORN_KERNEL(permute6)(state); }
void VORN_OP(Permute_12rounds)(void *state) { VORN_KERNEL(permute12)(state); }
}
