/* Vorn: the Vorn1280_avx2_ state interface (Vorn-1280, 160-byte state),
 * exported by libvorn1280_avx2, libvorn1280_avx2_rounds and libvorn1280_avx2_fused.
 * See vorn_state.h for what each operation does. */
#ifndef VORN_VORN1280_AVX2_H
#define VORN_VORN1280_AVX2_H

#include "vorn_state.h"

#define VORN1280_AVX2_STATE_BYTES 160

VORN_BEGIN_DECLS
VORN_DECLARE_STATE_INTERFACE(Vorn1280_avx2)
VORN_END_DECLS

#endif
