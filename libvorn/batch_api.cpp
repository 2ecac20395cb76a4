// libvorn's batch hashing: vorn_hash_many and the multi-buffer manager
// (vorn_mb_*), their argument checks and error texts. The manager itself is
// batch.cpp, the scheduler schedule.cpp; a library's kernels are found when
// it is loaded, from its catalogue row (loading.cpp).
#include <stdint.h>

#include "backend.h"
#include "batch.h"
#include "lanes.h"
#include "schedule.h"
#include "vorn/vorn.h"

namespace {

using vorn::lib::fail;
using vorn::lib::ok;

// Everything vorn_hash_many checks before it writes a byte.
int checkMany(const vorn_backend *backend, int digestBits, size_t count,
              const void *const *messages, const size_t *lengths,
              const unsigned char *digests) {
  if (backend == nullptr) return fail(VORN_ERR_ARGUMENT, "null backend");
  // This also guards the division below: an accepted digest length gives a non-zero number of
  // bytes.
  if (const int status = vorn::lib::checkBackend(backend, digestBits);
      status != VORN_OK)
    return status;
  // With no messages the arrays may be null, though the backend and digest length have still been
  // checked.
  if (count == 0) return VORN_OK;
  if (messages == nullptr || lengths == nullptr || digests == nullptr)
    return fail(VORN_ERR_ARGUMENT, "null %s array",
                messages == nullptr  ? "message"
                : lengths == nullptr ? "length"
                                     : "digest");
  // Dividing avoids the overflow that count times digest size could cause. For 512-bit digests, 64
  // bytes each, a 64-bit size_t allows at most 2^58 - 1 of them.
  if (count > SIZE_MAX / (static_cast<size_t>(digestBits) / 8))
    return fail(VORN_ERR_ARGUMENT, "%zu digests do not fit in memory", count);
  // The whole list is checked before hashing starts, so one bad message leaves the digest array
  // unwritten.
  for (size_t i = 0; i < count; ++i) {
    if (messages[i] == nullptr && lengths[i] != 0)
      return fail(VORN_ERR_ARGUMENT, "message %zu is null but %zu bytes long",
                  i, lengths[i]);
    // The one-by-one path passes the length in bits as a uint64_t. At 2^61 bytes, eight times the
    // length would wrap to 0.
    if (lengths[i] > UINT64_MAX / 8)
      return fail(VORN_ERR_ARGUMENT, "message %zu is too long (%zu bytes)", i,
                  lengths[i]);
  }
  return VORN_OK;
}

// The manager's answer: VORN_OK, or its refusal with the reason.
int answer(int status, const char *why) {
  // The reason is passed as an argument, not as the format, so a percent sign in it would be
  // printed as it stands.
  return status == VORN_OK ? ok() : fail(status, "%s", why);
}

}  // namespace

extern "C" {

int vorn_hash_many(const vorn_backend *backend, int digest_bits, size_t count,
                   const void *const *messages, const size_t *lengths,
                   unsigned char *digests) {
  const int status =
      checkMany(backend, digest_bits, count, messages, lengths, digests);
  if (status != VORN_OK) return status;
  const vorn::lib::Engine &engine = vorn::lib::engineOf(*backend);
  const unsigned rate = vorn::sponge::rateBytes(engine.stateBytes, digest_bits);
  // Libraries that take only one stream at a time hash each message with
  // their own CryptHash.
  if (vorn::lib::BatchKernels(engine, rate).batches()) {
    vorn::lib::hashMany(engine, digest_bits, count, messages, lengths, digests);
    return ok();
  }
  const size_t digestBytes = static_cast<size_t>(digest_bits) / 8;
  const vorn::lib::CryptHashFn hash = vorn::lib::cryptHashOf(*backend);
  // Digests are packed without gaps in message order: at 512 bits, message 3 writes its 64 bytes
  // from offset 192.
  for (size_t i = 0; i < count; ++i)
    hash(digest_bits, static_cast<const unsigned char *>(messages[i]),
         8 * uint64_t{lengths[i]}, digests + i * digestBytes);
  return ok();
}

int vorn_mb_init(vorn_mb *mb, const vorn_backend *backend, int digest_bits) {
  if (mb == nullptr || backend == nullptr)
    return fail(VORN_ERR_ARGUMENT, "null manager or backend");
  if (const int status = vorn::lib::checkBackend(backend, digest_bits);
      status != VORN_OK)
    return status;
  // mbInit zeroes the whole manager, so jobs it still holds are forgotten and not handed back.
  // Such a job stays marked as held: this manager will take it again with VORN_MB_FIRST, but
  // another one refuses it.
  vorn::lib::mbInit(*mb, vorn::lib::engineOf(*backend), digest_bits);
  return ok();
}

int vorn_mb_submit(vorn_mb *mb, vorn_mb_job *job, vorn_mb_job **finished) {
  // Cleared before the checks, so a refused call does not leave an old job pointer behind.
  if (finished != nullptr) *finished = nullptr;
  if (mb == nullptr || job == nullptr || finished == nullptr)
    return fail(VORN_ERR_ARGUMENT, "null manager, job or result pointer");
  const char *why = "";
  // The job handed back may be a different one from the job submitted, and null with VORN_OK means
  // none is finished yet. The manager keeps the job's address and reads its data in place, so both
  // must stay valid until it is handed back.
  const int status = vorn::lib::mbSubmit(*mb, *job, *finished, why);
  return answer(status, why);
}

int vorn_mb_flush(vorn_mb *mb, vorn_mb_job **finished) {
  if (finished != nullptr) *finished = nullptr;
  if (mb == nullptr || finished == nullptr)
    return fail(VORN_ERR_ARGUMENT, "null manager or result pointer");
  const char *why = "";
  // Each call hands back at most one job, running passes until one is done. Repeat until it gives
  // null, which on success means the manager is empty.
  const int status = vorn::lib::mbFlush(*mb, *finished, why);
  return answer(status, why);
}

size_t vorn_mb_jobs(const vorn_mb *mb) {
  // Finished jobs not yet handed back are counted too.
  return mb != nullptr ? vorn::lib::mbJobs(*mb) : 0;
}

int vorn_mb_job_cancel(vorn_mb_job *job) {
  if (job == nullptr) return fail(VORN_ERR_ARGUMENT, "null job");
  const char *why = "";
  const int status = vorn::lib::mbCancel(*job, why);
  return answer(status, why);
}

}  // extern "C"
