/* Vorn: the Vorn1280_plain_ state interface (Vorn-1280, 160-byte state),
 * exported by libvorn1280_plain.
 * See vorn_state.h for what each operation does. */
#ifndef VORN_VORN1280_PLAIN_H
#define VORN_VORN1280_PLAIN_H

#include "vorn_state.h"

#define VORN1280_PLAIN_STATE_BYTES 160

VORN_BEGIN_DECLS
VORN_DECLARE_STATE_INTERFACE(Vorn1280_plain)
VORN_END_DECLS

#endif
