/* Vorn: the Vorn1536_avx2_ state interface (Vorn-1536, 192-byte state),
 * exported by libvorn1536_avx2 and libvorn1536_avx2_gen.
 * See vorn_state.h for what each operation does. */
#ifndef VORN_VORN1536_AVX2_H
#define VORN_VORN1536_AVX2_H

#include "vorn_state.h"

#define VORN1536_AVX2_STATE_BYTES 192

VORN_BEGIN_DECLS
VORN_DECLARE_STATE_INTERFACE(Vorn1536_avx2)
VORN_END_DECLS

#endif
