// libvorn's hashing calls: one shot through a library's CryptHash, and
// streaming on a caller's context through its state interface (stream.h);
// the checks of a caller's context, and the errors every call reports
// (vorn_strerror, and vorn_last_error for the calling thread).
#include <stdarg.h>
#include <stdio.h>

#include "backend.h"
#include "core/sponge.h"
#include "stream.h"
#include "vorn/vorn.h"

using vorn::lib::Stream;

namespace {

// A Stream is kept in place inside the caller's vorn_ctx, which streamOf only reinterprets, so the
// public struct must be at least as large and as strictly aligned. A Stream that outgrows it stops
// the build here instead of overrunning the caller's memory.
static_assert(sizeof(Stream) <= sizeof(vorn_ctx));
static_assert(alignof(Stream) <= alignof(vorn_ctx));

// Static storage starts zeroed, so a thread that has made no call yet reads an empty text.
thread_local char tError[vorn::lib::kErrorSize];

using vorn::lib::fail;
using vorn::lib::ok;

// VORN_OK if the context can go on, else the error.
int checkContext(const vorn_ctx *ctx) {
  switch (vorn::lib::contextState(ctx)) {
    case vorn::lib::ContextState::kUsable: return VORN_OK;
    case vorn::lib::ContextState::kNull:
      return fail(VORN_ERR_ARGUMENT, "null context");
    case vorn::lib::ContextState::kFinished:
      return fail(VORN_ERR_STATE,
                  "the context was finished by vorn_final; start it again "
                  "with vorn_init");
    case vorn::lib::ContextState::kNeverStarted:
      return fail(VORN_ERR_STATE,
                  "the context was not started with vorn_init");
    // Damage leaves the switch for the return below it, so the function still returns an error if
    // the value matches no case.
    case vorn::lib::ContextState::kDamaged: break;
  }
  return fail(VORN_ERR_STATE,
              "the context is damaged: it is not as vorn_init and "
              "vorn_update leave one");
}

}  // namespace

extern "C" {

const char *vorn_version(void) { return VORN_VERSION_STRING; }

const char *vorn_strerror(int status) {
  switch (status) {
    case VORN_OK: return "success";
    case VORN_ERR_ARGUMENT: return "invalid argument";
    case VORN_ERR_UNKNOWN: return "unknown backend";
    case VORN_ERR_MISMATCH: return "backend computes another algorithm";
    case VORN_ERR_MISSING: return "library missing";
    case VORN_ERR_CPU: return "processor not supported";
    case VORN_ERR_STATE: return "context not in use";
    case VORN_ERR_CPU_MASK: return "malformed VORN_CPU";
    case VORN_ERR_SELFTEST: return "library failed its self-test";
    default: return "unknown status";
  }
}

// The pointer is to the calling thread's own buffer, and its next call that passes through fail or
// ok rewrites the text, so copy it to keep it.
const char *vorn_last_error(void) { return tError; }

int vorn_hash(const vorn_backend *backend, int digest_bits, const void *message,
              uint64_t message_bits, unsigned char *digest) {
  // A null message is accepted only when it has zero bits.
  if (backend == nullptr || digest == nullptr ||
      (message == nullptr && message_bits != 0))
    return fail(VORN_ERR_ARGUMENT, "null backend, message or digest pointer");
  // This comes before cryptHashOf, which takes only a backend that vorn_backend_open handed out.
  // checkBackend has already set the reason, so the status is passed on as it is.
  if (const int status = vorn::lib::checkBackend(backend, digest_bits);
      status != VORN_OK)
    return status;
  if (vorn::lib::cryptHashOf(*backend)(
          digest_bits, static_cast<const unsigned char *>(message),
          message_bits, digest) != 0)
    return fail(VORN_ERR_ARGUMENT, "%s rejected digest length %d",
                vorn_backend_name(backend), digest_bits);
  return ok();
}

int vorn_init(vorn_ctx *ctx, const vorn_backend *backend, int digest_bits) {
  if (ctx == nullptr || backend == nullptr)
    return fail(VORN_ERR_ARGUMENT, "null context or backend");
  if (const int status = vorn::lib::checkBackend(backend, digest_bits);
      status != VORN_OK)
    return status;
  // The old contents of the context are not examined, since they may be uninitialised memory.
  // Starting again in the middle of a stream is therefore not refused.
  vorn::lib::streamInit(vorn::lib::streamOf(ctx),
                        vorn::lib::engineOf(*backend), digest_bits);
  return ok();
}

int vorn_update(vorn_ctx *ctx, const void *data, size_t len) {
  if (const int status = checkContext(ctx); status != VORN_OK) return status;
  // An empty update may pass null data, but it comes after the context check, so it still fails on
  // a finished context.
  if (len == 0) return ok();
  if (data == nullptr) return fail(VORN_ERR_ARGUMENT, "null data");
  vorn::lib::streamUpdate(vorn::lib::streamOf(ctx),
                          static_cast<const unsigned char *>(data), len);
  return ok();
}

int vorn_final_bits(vorn_ctx *ctx, unsigned char last, unsigned bits,
                    unsigned char *digest) {
  if (const int status = checkContext(ctx); status != VORN_OK) return status;
  // Both refusals happen before streamFinal, so the stream is untouched and the call can be
  // repeated with corrected arguments.
  if (bits > 7 || digest == nullptr)
    return fail(VORN_ERR_ARGUMENT, "%s",
                digest == nullptr ? "null digest"
                                  : "a trailing partial byte has 0 to 7 bits");
  vorn::lib::streamFinal(vorn::lib::streamOf(ctx), last, bits, digest);
  return ok();
}

int vorn_final(vorn_ctx *ctx, unsigned char *digest) {
  return vorn_final_bits(ctx, 0, 0, digest);
}

size_t vorn_digest_size(const vorn_ctx *ctx) {
  // Zero means the context is unusable, with the reason in vorn_last_error. That includes a
  // finished context, so ask before vorn_final.
  if (checkContext(ctx) != VORN_OK) return 0;
  return vorn::lib::streamOf(ctx).digestBytes;
}

size_t vorn_block_size(const vorn_ctx *ctx) {
  if (checkContext(ctx) != VORN_OK) return 0;
  return vorn::lib::streamOf(ctx).rate;
}

}  // extern "C"

namespace vorn::lib {

// The caller's memory may hold anything (never initialised, overwritten, a
// finished context): every field that steers a memory access or a division
// is checked before use.
ContextState contextState(const vorn_ctx *ctx) {
  if (ctx == nullptr) return ContextState::kNull;
  const Stream &s = streamOf(ctx);
  if (s.phase == Stream::kFinished) return ContextState::kFinished;
  if (s.phase != Stream::kActive) return ContextState::kNeverStarted;
  // The order matters: streamConsistent runs only after the engine pointer has matched a loaded
  // backend.
  if (!isLoadedEngine(s.engine) || !streamConsistent(s))
    return ContextState::kDamaged;
  return ContextState::kUsable;
}

int fail(int status, const char *format, ...) {
  va_list args;
  va_start(args, format);
  // Text longer than the buffer is cut to 767 characters and its terminating zero.
  vsnprintf(tError, sizeof tError, format, args);
  va_end(args);
  return status;
}

int ok() {
  tError[0] = '\0';
  return VORN_OK;
}

}  // namespace vorn::lib
