/* Vorn: the Vorn1536_plain_ state interface (Vorn-1536, 192-byte state),
 * exported by libvorn1536_plain.
 * See vorn_state.h for what each operation does. */
#ifndef VORN_VORN1536_PLAIN_H
#define VORN_VORN1536_PLAIN_H

#include "vorn_state.h"

#define VORN1536_PLAIN_STATE_BYTES 192

VORN_BEGIN_DECLS
VORN_DECLARE_STATE_INTERFACE(Vorn1536_plain)
VORN_END_DECLS

#endif
