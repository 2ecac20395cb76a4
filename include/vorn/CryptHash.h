/* Vorn: the one-shot hash entry point exported by every Vorn library. */
#ifndef VORN_CRYPTHASH_H
#define VORN_CRYPTHASH_H

#include <stdint.h>

#include "vorn_export.h"

VORN_BEGIN_DECLS

/* Hashes the first message_bits bits of message (most significant bit of each
 * byte first) into digest_bits / 8 bytes at digest. digest_bits must be 512,
 * 768 or 1024. Returns 0 on success and 1 when digest_bits is rejected; then
 * nothing is read from message and nothing is written to digest. message may
 * be NULL when message_bits is 0. */
VORN_EXPORT int CryptHash(int digest_bits, const unsigned char *message,
                          uint64_t message_bits, unsigned char *digest);

VORN_END_DECLS

#endif
