/* Vorn: the Vorn1536_avx512_ state interface (Vorn-1536, 192-byte state),
 * exported by libvorn1536_avx512, which needs AVX-512 (F, VL, BW).
 * See vorn_state.h for what each operation does. */
#ifndef VORN_VORN1536_AVX512_H
#define VORN_VORN1536_AVX512_H

#include "vorn_state.h"

#define VORN1536_AVX512_STATE_BYTES 192

VORN_BEGIN_DECLS
VORN_DECLARE_STATE_INTERFACE(Vorn1536_avx512)
VORN_END_DECLS

#endif
