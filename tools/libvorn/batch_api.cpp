// libvorn's batch hashing: vorn_hash_many. The checks and the error texts live
// here; the hashing itself is the backend's CryptHash per message.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include "backend.h"
#include "vorn/vorn.h"

namespace {

using vorn::lib::report;

// The declaration stands apart from the definition because GCC does not take the attribute there.
// Positions 2 and 3 count from 1 and let the compiler check the arguments against the format.
int fail(int status, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

int fail(int status, const char *format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return report(status, text);
}

// Everything vorn_hash_many checks before it writes a byte.
int checkMany(const vorn_backend *backend, int digestBits, size_t count,
              const void *const *messages, const size_t *lengths,
              const unsigned char *digests) {
  if (backend == nullptr) return fail(VORN_ERR_ARGUMENT, "null backend");
  if (!vorn::sponge::digestBitsAccepted(digestBits))
    return fail(VORN_ERR_ARGUMENT,
                "digest length %d bits (512, 768 or 1024 expected)",
                digestBits);
  // An empty batch succeeds even with null arrays, so this test has to come before the null
  // checks. A null backend or a bad digest length still fails.
  if (count == 0) return VORN_OK;
  if (messages == nullptr || lengths == nullptr || digests == nullptr)
    return fail(VORN_ERR_ARGUMENT, "null %s array",
                messages == nullptr  ? "message"
                : lengths == nullptr ? "length"
                                     : "digest");
  // Keeps i * digestBytes in vorn_hash_many from wrapping. Dividing SIZE_MAX avoids a product that
  // could itself overflow, and the divisor is at least 64 because the digest length was checked
  // above.
  if (count > SIZE_MAX / (static_cast<size_t>(digestBits) / 8))
    return fail(VORN_ERR_ARGUMENT, "%zu digests do not fit in memory", count);
  for (size_t i = 0; i < count; ++i) {
    // A null pointer is accepted for an empty message.
    if (messages[i] == nullptr && lengths[i] != 0)
      return fail(VORN_ERR_ARGUMENT, "message %zu is null but %zu bytes long",
                  i, lengths[i]);
    // The backend takes the length in bits as a uint64_t, so a larger byte count would wrap when
    // multiplied by 8.
    if (lengths[i] > UINT64_MAX / 8)
      return fail(VORN_ERR_ARGUMENT, "message %zu is too long (%zu bytes)", i,
                  lengths[i]);
  }
  return VORN_OK;
}

}  // namespace

extern "C" {

int vorn_hash_many(const vorn_backend *backend, int digest_bits, size_t count,
                   const void *const *messages, const size_t *lengths,
                   unsigned char *digests) {
  const int status =
      checkMany(backend, digest_bits, count, messages, lengths, digests);
  if (status != VORN_OK) return status;
  const size_t digestBytes = static_cast<size_t>(digest_bits) / 8;
  const vorn::lib::CryptHashFn hash = vorn::lib::cryptHashOf(*backend);
  // Digests are packed without gaps: at 768 bits each takes 96 bytes, so message 2 writes to
  // offset 192.
  for (size_t i = 0; i < count; ++i)
    hash(digest_bits, static_cast<const unsigned char *>(messages[i]),
         8 * uint64_t{lengths[i]}, digests + i * digestBytes);
  return report(VORN_OK, "");
}

}  // extern "C"
