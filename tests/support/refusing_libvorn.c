/* Preloaded into vornsum by its tests, in front of libvorn, as a libvorn
 * that refuses a call. VORN_REFUSE says which:
 *   init      every vorn_init;
 *   mb_init   every vorn_mb_init;
 * and for the files whose bytes hold "vorn-refuses":
 *   update    vorn_update of the piece that holds them;
 *   context   every call on the context after that piece: it is overwritten
 *             with zeros once the piece is absorbed;
 *   submit    vorn_mb_submit of the piece that holds them;
 *   manager   every call on the manager after that piece is submitted: it is
 *             overwritten with zeros, with the piece's job in it.
 * Each refusal is libvorn's own, status and vorn_last_error() alike: the
 * call goes to libvorn with what it rejects (a digest length of 0, a null
 * context, an unknown flag) or on the memory that was overwritten. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "vorn/vorn.h"

static const char kMarker[] = "vorn-refuses";
static const char *mode = "";

static int (*real_init)(vorn_ctx *, const vorn_backend *, int);
static int (*real_update)(vorn_ctx *, const void *, size_t);
static int (*real_mb_init)(vorn_mb *, const vorn_backend *, int);
static int (*real_mb_submit)(vorn_mb *, vorn_mb_job *, vorn_mb_job **);

__attribute__((constructor)) static void find_libvorn(void) {
  const char *m = getenv("VORN_REFUSE");
  if (m != NULL) mode = m;
  real_init = (int (*)(vorn_ctx *, const vorn_backend *, int))dlsym(
      RTLD_NEXT, "vorn_init");
  real_update = (int (*)(vorn_ctx *, const void *, size_t))dlsym(
      RTLD_NEXT, "vorn_update");
  real_mb_init = (int (*)(vorn_mb *, const vorn_backend *, int))dlsym(
      RTLD_NEXT, "vorn_mb_init");
  real_mb_submit = (int (*)(vorn_mb *, vorn_mb_job *, vorn_mb_job **))dlsym(
      RTLD_NEXT, "vorn_mb_submit");
}

/* Whether the mode is `which` and the piece holds the marker. */
static int marked(const char *which, const void *data, size_t len) {
  return strcmp(mode, which) == 0 && data != NULL &&
         memmem(data, len, kMarker, sizeof kMarker - 1) != NULL;
}

int vorn_init(vorn_ctx *ctx, const vorn_backend *backend, int digest_bits) {
  return real_init(ctx, backend, strcmp(mode, "init") == 0 ? 0 : digest_bits);
}

int vorn_update(vorn_ctx *ctx, const void *data, size_t len) {
  if (marked("update", data, len)) return real_update(NULL, data, len);
  const int status = real_update(ctx, data, len);
  if (marked("context", data, len)) memset(ctx, 0, sizeof *ctx);
  return status;
}

int vorn_mb_init(vorn_mb *mb, const vorn_backend *backend, int digest_bits) {
  return real_mb_init(mb, backend,
                      strcmp(mode, "mb_init") == 0 ? 0 : digest_bits);
}

int vorn_mb_submit(vorn_mb *mb, vorn_mb_job *job, vorn_mb_job **finished) {
  if (job != NULL && marked("submit", job->data, job->len)) {
    const unsigned flags = job->flags;
    job->flags |= 0x80u;
    const int status = real_mb_submit(mb, job, finished);
    job->flags = flags;
    return status;
  }
  const int status = real_mb_submit(mb, job, finished);
  if (job != NULL && marked("manager", job->data, job->len))
    memset(mb, 0, sizeof *mb);
  return status;
}
