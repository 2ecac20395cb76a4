// The multi-buffer job manager behind vorn_mb_* and vorn_hash_many's
// batches, on a library's Engine (stream.h) and the scheduler (schedule.h). Callers check the arguments that vorn.h documents as
// VORN_ERR_ARGUMENT for null pointers and digest lengths; these functions
// check the rest and return a VORN_ status, with the reason in *why.
#pragma once

#include <cstddef>

#include "stream.h"
#include "vorn/vorn.h"

namespace vorn::lib {

// digestBits must be accepted by sponge::digestBitsAccepted.
void mbInit(vorn_mb &mb, const Engine &engine, int digestBits);
int mbSubmit(vorn_mb &mb, vorn_mb_job &job, vorn_mb_job *&finished,
             const char *&why);
int mbFlush(vorn_mb &mb, vorn_mb_job *&finished, const char *&why);
size_t mbJobs(const vorn_mb &mb);
int mbCancel(vorn_mb_job &job, const char *&why);

// vorn_hash_many on the scheduler, up to eight messages at a time, with no
// jobs: every message is whole; the arguments are checked.
void hashMany(const Engine &engine, int digestBits, size_t count,
              const void *const *messages, const size_t *lengths,
              unsigned char *digests);

}  // namespace vorn::lib
