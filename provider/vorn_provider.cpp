// The OpenSSL provider "vorn": every algorithm of libvorn's table as an EVP
// digest under the table's name ("VORN1280-512", "VORN1536-1024", ...),
// hashed by the library libvorn chooses for this processor.
//
// OpenSSL hands a digest's newctx, get_params and one-shot digest no pointer
// to the algorithm they serve, so every algorithm gets a dispatch table of its
// own whose entries for those three carry the algorithm's index as a template
// argument; the other entries are shared and work on the context.
//
// Digests longer than EVP_MAX_MD_SIZE (64 bytes: every 768- and 1024-bit
// algorithm) are written only to a caller that states its buffer holds them,
// through EVP_DigestFinalXOF with exactly the digest length. OpenSSL 3.0
// promises callers of EVP_DigestFinal_ex, EVP_Digest and EVP_Q_digest that at
// most EVP_MAX_MD_SIZE bytes are written, and its own HMAC finishes into a
// buffer of that size, so writing more there would overrun their buffers.
#include <openssl/core.h>
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <array>
#include <utility>

#include "vorn/vorn.h"

#ifndef VORN_PROVIDER_VERSION
#error "VORN_PROVIDER_VERSION must be defined by the build"
#endif

namespace {

// Reasons of the errors this provider raises.
enum Reason {
  VORN_PROV_R_LIBRARY_UNAVAILABLE = 1,
  VORN_PROV_R_NOT_INITIALISED,
  VORN_PROV_R_OUTPUT_TOO_SMALL,
  VORN_PROV_R_DIGEST_TOO_LONG,
  VORN_PROV_R_INVALID_ARGUMENT,
  VORN_PROV_R_LIBVORN_FAILED,
  VORN_PROV_R_TOO_MANY_ALGORITHMS,
};

// Room for the algorithms of libvorn's table; the provider refuses to start
// if the table ever outgrows it.
constexpr size_t kSlots = 16;

OSSL_FUNC_core_new_error_fn *gNewError;
OSSL_FUNC_core_set_error_debug_fn *gSetErrorDebug;
OSSL_FUNC_core_vset_error_fn *gVsetError;

// One algorithm as this provider instance offers it: its backend when libvorn
// could open one, else libvorn's account of why not.
struct Offer {
  const vorn_algorithm *algorithm;
  const vorn_backend *backend;
  char unavailable[512];
};

struct Provider {
  const OSSL_CORE_HANDLE *handle;
  size_t count;
  Offer offers[kSlots];
  OSSL_ALGORITHM digests[kSlots + 1];
};

// The provider's side of an EVP_MD_CTX. newctx leaves it "new"; only init
// starts a message.
struct DigestCtx {
  const Provider *provider;
  const Offer *offer;
  enum Phase : int { kNew = 0, kActive, kFinished } phase;
  size_t outputLength;  // the length EVP_DigestFinalXOF announced, or 0
  vorn_ctx stream;
};

// Raises an error through the core, which files it under this provider.
// Without a provider instance (a context that never came from newctx) it is
// filed under the generic provider library.
__attribute__((format(printf, 6, 7))) void raiseErrorAt(
    const Provider *p, const char *file, int line, const char *func,
    int reason, const char *format, ...) {
  va_list args;
  va_start(args, format);
  if (p != nullptr && p->handle != nullptr && gNewError != nullptr) {
    gNewError(p->handle);
    gSetErrorDebug(p->handle, file, line, func);
    gVsetError(p->handle, static_cast<uint32_t>(reason), format, args);
  } else {
    char text[256];
    vsnprintf(text, sizeof text, format, args);
    ERR_new();
    ERR_set_debug(file, line, func);
    ERR_set_error(ERR_LIB_PROV, ERR_R_PASSED_INVALID_ARGUMENT, "vorn: %s",
                  text);
  }
  va_end(args);
}
#define raiseError(p, func, ...) raiseErrorAt(p, __FILE__, __LINE__, func, __VA_ARGS__)

size_t digestBytes(const vorn_algorithm *a) {
  return static_cast<size_t>(a->digest_bits) / 8;
}

// A context fit for the call `func`: one that came from newctx.
DigestCtx *usable(void *vctx, const char *func) {
  auto *ctx = static_cast<DigestCtx *>(vctx);
  if (ctx == nullptr || ctx->provider == nullptr || ctx->offer == nullptr) {
    raiseError(ctx != nullptr ? ctx->provider : nullptr, func,
          VORN_PROV_R_NOT_INITIALISED, "no Vorn digest context");
    return nullptr;
  }
  return ctx;
}

// ---- Per-algorithm entries ------------------------------------------------

template <size_t I>
void *newctx(void *provctx) {
  auto *p = static_cast<const Provider *>(provctx);
  if (p == nullptr || I >= p->count) {
    raiseError(p, __func__, VORN_PROV_R_INVALID_ARGUMENT, "no Vorn provider");
    return nullptr;
  }
  auto *ctx = static_cast<DigestCtx *>(OPENSSL_zalloc(sizeof(DigestCtx)));
  if (ctx == nullptr) return nullptr;  // OpenSSL has raised the error
  ctx->provider = p;
  ctx->offer = &p->offers[I];
  return ctx;
}

template <size_t I>
int getParams(OSSL_PARAM params[]) {
  const vorn_algorithm *a = vorn_algorithm_at(I);
  if (a == nullptr) return 0;
  OSSL_PARAM *q;
  if ((q = OSSL_PARAM_locate(params, OSSL_DIGEST_PARAM_SIZE)) != nullptr &&
      !OSSL_PARAM_set_size_t(q, digestBytes(a)))
    return 0;
  if ((q = OSSL_PARAM_locate(params, OSSL_DIGEST_PARAM_BLOCK_SIZE)) != nullptr &&
      !OSSL_PARAM_set_size_t(q, a->block_size))
    return 0;
  // A fixed-length hash; no parameters in a DigestAlgorithmIdentifier.
  if ((q = OSSL_PARAM_locate(params, OSSL_DIGEST_PARAM_XOF)) != nullptr &&
      !OSSL_PARAM_set_int(q, 0))
    return 0;
  if ((q = OSSL_PARAM_locate(params, OSSL_DIGEST_PARAM_ALGID_ABSENT)) != nullptr &&
      !OSSL_PARAM_set_int(q, 1))
    return 0;
  return 1;
}

// Whether the offer can hash; raises libvorn's text when it cannot.
bool available(const Provider *p, const Offer &o, const char *func) {
  if (o.backend != nullptr) return true;
  raiseError(p, func, VORN_PROV_R_LIBRARY_UNAVAILABLE, "%s: %s", o.algorithm->name,
        o.unavailable);
  return false;
}

// Whether `outsz` bytes at the output hold the digest of `o`.
bool outputFits(const Provider *p, const Offer &o, size_t outsz,
                const char *func) {
  if (outsz >= digestBytes(o.algorithm)) return true;
  raiseError(p, func, VORN_PROV_R_OUTPUT_TOO_SMALL,
        "%s writes %zu bytes, the output holds %zu", o.algorithm->name,
        digestBytes(o.algorithm), outsz);
  return false;
}

// The one-shot digest. OpenSSL 3.0's EVP does not call it (EVP_Digest and
// EVP_Q_digest go through init, update and final); it serves callers of the
// dispatch table, who pass the true size of their output.
template <size_t I>
int oneShot(void *provctx, const unsigned char *in, size_t inl,
           unsigned char *out, size_t *outl, size_t outsz) {
  auto *p = static_cast<const Provider *>(provctx);
  if (p == nullptr || I >= p->count || out == nullptr ||
      (in == nullptr && inl != 0)) {
    raiseError(p, __func__, VORN_PROV_R_INVALID_ARGUMENT,
          "null provider, input or output");
    return 0;
  }
  const Offer &o = p->offers[I];
  if (!available(p, o, __func__) || !outputFits(p, o, outsz, __func__))
    return 0;
  if (inl > UINT64_MAX / 8) {
    raiseError(p, __func__, VORN_PROV_R_INVALID_ARGUMENT, "input too long");
    return 0;
  }
  const int status = vorn_hash(o.backend, o.algorithm->digest_bits, in,
                               static_cast<uint64_t>(inl) * 8, out);
  if (status != VORN_OK) {
    raiseError(p, __func__, VORN_PROV_R_LIBVORN_FAILED, "%s", vorn_last_error());
    return 0;
  }
  if (outl != nullptr) *outl = digestBytes(o.algorithm);
  return 1;
}

// ---- Shared entries -------------------------------------------------------

void freectx(void *vctx) {
  OPENSSL_clear_free(vctx, sizeof(DigestCtx));
}

void *dupctx(void *vctx) {
  DigestCtx *ctx = usable(vctx, __func__);
  if (ctx == nullptr) return nullptr;
  auto *copy = static_cast<DigestCtx *>(OPENSSL_malloc(sizeof(DigestCtx)));
  if (copy == nullptr) return nullptr;
  memcpy(copy, ctx, sizeof *copy);  // a vorn_ctx forks by plain copy
  return copy;
}

int setCtxParams(void *vctx, const OSSL_PARAM params[]);

int init(void *vctx, const OSSL_PARAM params[]) {
  DigestCtx *ctx = usable(vctx, __func__);
  if (ctx == nullptr) return 0;
  ctx->phase = DigestCtx::kNew;
  ctx->outputLength = 0;
  const Offer &o = *ctx->offer;
  if (!available(ctx->provider, o, __func__)) return 0;
  if (vorn_init(&ctx->stream, o.backend, o.algorithm->digest_bits) != VORN_OK) {
    raiseError(ctx->provider, __func__, VORN_PROV_R_LIBVORN_FAILED, "%s",
          vorn_last_error());
    return 0;
  }
  ctx->phase = DigestCtx::kActive;
  return setCtxParams(ctx, params);
}

bool active(DigestCtx *ctx, const char *func) {
  if (ctx->phase == DigestCtx::kActive) return true;
  raiseError(ctx->provider, func, VORN_PROV_R_NOT_INITIALISED,
        ctx->phase == DigestCtx::kNew
            ? "%s digest not initialised"
            : "%s digest already finished; initialise it again",
        ctx->offer->algorithm->name);
  return false;
}

int update(void *vctx, const unsigned char *in, size_t inl) {
  DigestCtx *ctx = usable(vctx, __func__);
  if (ctx == nullptr || !active(ctx, __func__)) return 0;
  if (vorn_update(&ctx->stream, in, inl) != VORN_OK) {
    raiseError(ctx->provider, __func__, VORN_PROV_R_LIBVORN_FAILED, "%s",
          vorn_last_error());
    return 0;
  }
  return 1;
}

int finalDigest(void *vctx, unsigned char *out, size_t *outl, size_t outsz) {
  DigestCtx *ctx = usable(vctx, __func__);
  if (ctx == nullptr || !active(ctx, __func__)) return 0;
  const Offer &o = *ctx->offer;
  const size_t size = digestBytes(o.algorithm);
  if (out == nullptr) {
    raiseError(ctx->provider, __func__, VORN_PROV_R_INVALID_ARGUMENT, "null output");
    return 0;
  }
  if (size > EVP_MAX_MD_SIZE && ctx->outputLength != size) {
    raiseError(ctx->provider, __func__, VORN_PROV_R_DIGEST_TOO_LONG,
          "%s writes %zu bytes, more than the %d of EVP_MAX_MD_SIZE: finish "
          "it with EVP_DigestFinalXOF(ctx, out, %zu)",
          o.algorithm->name, size, EVP_MAX_MD_SIZE, size);
    return 0;
  }
  if (!outputFits(ctx->provider, o, outsz, __func__)) return 0;
  if (vorn_final(&ctx->stream, out) != VORN_OK) {
    raiseError(ctx->provider, __func__, VORN_PROV_R_LIBVORN_FAILED, "%s",
          vorn_last_error());
    return 0;
  }
  ctx->phase = DigestCtx::kFinished;
  if (outl != nullptr) *outl = size;
  return 1;
}

// "xoflen": EVP_DigestFinalXOF announces the caller's output length. A Vorn
// digest has one length, so only that length is accepted.
int setCtxParams(void *vctx, const OSSL_PARAM params[]) {
  DigestCtx *ctx = usable(vctx, __func__);
  if (ctx == nullptr) return 0;
  const OSSL_PARAM *q = OSSL_PARAM_locate_const(params, OSSL_DIGEST_PARAM_XOFLEN);
  if (q == nullptr) return 1;
  size_t length = 0;
  const size_t size = digestBytes(ctx->offer->algorithm);
  if (!OSSL_PARAM_get_size_t(q, &length) || length != size) {
    raiseError(ctx->provider, __func__, VORN_PROV_R_INVALID_ARGUMENT,
          "%s has a fixed length of %zu bytes", ctx->offer->algorithm->name,
          size);
    return 0;
  }
  ctx->outputLength = length;
  return 1;
}

const OSSL_PARAM *settableCtxParams(void *, void *) {
  static const OSSL_PARAM kSettable[] = {
      OSSL_PARAM_size_t(OSSL_DIGEST_PARAM_XOFLEN, nullptr), OSSL_PARAM_END};
  return kSettable;
}

const OSSL_PARAM *gettableParams(void *) {
  static const OSSL_PARAM kGettable[] = {
      OSSL_PARAM_size_t(OSSL_DIGEST_PARAM_SIZE, nullptr),
      OSSL_PARAM_size_t(OSSL_DIGEST_PARAM_BLOCK_SIZE, nullptr),
      OSSL_PARAM_int(OSSL_DIGEST_PARAM_XOF, nullptr),
      OSSL_PARAM_int(OSSL_DIGEST_PARAM_ALGID_ABSENT, nullptr), OSSL_PARAM_END};
  return kGettable;
}

using Fn = void (*)(void);
template <class F>
Fn fn(F *f) {
  return reinterpret_cast<Fn>(f);
}

template <size_t I>
const OSSL_DISPATCH kDigestFunctions[] = {
    {OSSL_FUNC_DIGEST_NEWCTX, fn(&newctx<I>)},
    {OSSL_FUNC_DIGEST_FREECTX, fn(&freectx)},
    {OSSL_FUNC_DIGEST_DUPCTX, fn(&dupctx)},
    {OSSL_FUNC_DIGEST_INIT, fn(&init)},
    {OSSL_FUNC_DIGEST_UPDATE, fn(&update)},
    {OSSL_FUNC_DIGEST_FINAL, fn(&finalDigest)},
    {OSSL_FUNC_DIGEST_DIGEST, fn(&oneShot<I>)},
    {OSSL_FUNC_DIGEST_GET_PARAMS, fn(&getParams<I>)},
    {OSSL_FUNC_DIGEST_GETTABLE_PARAMS, fn(&gettableParams)},
    {OSSL_FUNC_DIGEST_SET_CTX_PARAMS, fn(&setCtxParams)},
    {OSSL_FUNC_DIGEST_SETTABLE_CTX_PARAMS, fn(&settableCtxParams)},
    {0, nullptr}};

template <size_t... I>
constexpr std::array<const OSSL_DISPATCH *, sizeof...(I)> dispatchTables(
    std::index_sequence<I...>) {
  return {kDigestFunctions<I>...};
}
constexpr auto kDispatch = dispatchTables(std::make_index_sequence<kSlots>());

// ---- The provider ---------------------------------------------------------

const OSSL_ITEM kReasons[] = {
    {VORN_PROV_R_LIBRARY_UNAVAILABLE, const_cast<char *>("Vorn library unavailable")},
    {VORN_PROV_R_NOT_INITIALISED, const_cast<char *>("digest not initialised")},
    {VORN_PROV_R_OUTPUT_TOO_SMALL, const_cast<char *>("output buffer too small")},
    {VORN_PROV_R_DIGEST_TOO_LONG,
     const_cast<char *>("digest longer than EVP_MAX_MD_SIZE")},
    {VORN_PROV_R_INVALID_ARGUMENT, const_cast<char *>("invalid argument")},
    {VORN_PROV_R_LIBVORN_FAILED, const_cast<char *>("libvorn failed")},
    {VORN_PROV_R_TOO_MANY_ALGORITHMS, const_cast<char *>("too many algorithms")},
    {0, nullptr}};

const OSSL_ITEM *reasonStrings(void *) { return kReasons; }

const OSSL_ALGORITHM *queryOperation(void *provctx, int operation_id,
                                     int *no_cache) {
  *no_cache = 0;
  if (operation_id != OSSL_OP_DIGEST) return nullptr;
  return static_cast<const Provider *>(provctx)->digests;
}

const OSSL_PARAM *providerGettableParams(void *) {
  static const OSSL_PARAM kGettable[] = {
      OSSL_PARAM_utf8_ptr(OSSL_PROV_PARAM_NAME, nullptr, 0),
      OSSL_PARAM_utf8_ptr(OSSL_PROV_PARAM_VERSION, nullptr, 0),
      OSSL_PARAM_utf8_ptr(OSSL_PROV_PARAM_BUILDINFO, nullptr, 0),
      OSSL_PARAM_int(OSSL_PROV_PARAM_STATUS, nullptr), OSSL_PARAM_END};
  return kGettable;
}

int providerGetParams(void *, OSSL_PARAM params[]) {
  OSSL_PARAM *q;
  if ((q = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_NAME)) != nullptr &&
      !OSSL_PARAM_set_utf8_ptr(q, "Vorn digests"))
    return 0;
  if ((q = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_VERSION)) != nullptr &&
      !OSSL_PARAM_set_utf8_ptr(q, VORN_PROVIDER_VERSION))
    return 0;
  if ((q = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_BUILDINFO)) != nullptr &&
      !OSSL_PARAM_set_utf8_ptr(q, "vorn " VORN_PROVIDER_VERSION))
    return 0;
  if ((q = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_STATUS)) != nullptr &&
      !OSSL_PARAM_set_int(q, 1))
    return 0;
  return 1;
}

void teardown(void *provctx) { OPENSSL_clear_free(provctx, sizeof(Provider)); }

const OSSL_DISPATCH kProviderFunctions[] = {
    {OSSL_FUNC_PROVIDER_TEARDOWN, fn(&teardown)},
    {OSSL_FUNC_PROVIDER_GETTABLE_PARAMS, fn(&providerGettableParams)},
    {OSSL_FUNC_PROVIDER_GET_PARAMS, fn(&providerGetParams)},
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION, fn(&queryOperation)},
    {OSSL_FUNC_PROVIDER_GET_REASON_STRINGS, fn(&reasonStrings)},
    {0, nullptr}};

}  // namespace

// Every algorithm of libvorn's table is offered, whether or not a library
// for it is installed: a digest whose library is missing fails when it is
// initialised, with libvorn's text, while the others work. The backends are
// opened here, once per provider instance.
extern "C" __attribute__((visibility("default"))) int OSSL_provider_init(
    const OSSL_CORE_HANDLE *handle, const OSSL_DISPATCH *in,
    const OSSL_DISPATCH **out, void **provctx) {
  for (; in != nullptr && in->function_id != 0; ++in) {
    switch (in->function_id) {
      case OSSL_FUNC_CORE_NEW_ERROR:
        gNewError = OSSL_FUNC_core_new_error(in);
        break;
      case OSSL_FUNC_CORE_SET_ERROR_DEBUG:
        gSetErrorDebug = OSSL_FUNC_core_set_error_debug(in);
        break;
      case OSSL_FUNC_CORE_VSET_ERROR:
        gVsetError = OSSL_FUNC_core_vset_error(in);
        break;
      default:
        break;
    }
  }
  if (gNewError == nullptr || gSetErrorDebug == nullptr || gVsetError == nullptr)
    return 0;

  auto *p = static_cast<Provider *>(OPENSSL_zalloc(sizeof(Provider)));
  if (p == nullptr) return 0;
  p->handle = handle;
  const size_t count = vorn_algorithm_count();
  if (count > kSlots) {
    raiseError(p, __func__, VORN_PROV_R_TOO_MANY_ALGORITHMS,
          "libvorn has %zu algorithms, this provider room for %zu", count,
          kSlots);
    OPENSSL_free(p);
    return 0;
  }
  p->count = count;
  for (size_t i = 0; i < count; ++i) {
    Offer &o = p->offers[i];
    o.algorithm = vorn_algorithm_at(i);
    if (vorn_backend_open(o.algorithm->width, o.algorithm->step, nullptr,
                          &o.backend) != VORN_OK)
      snprintf(o.unavailable, sizeof o.unavailable, "%s", vorn_last_error());
    p->digests[i] = {o.algorithm->name, "provider=vorn", kDispatch[i],
                     "Vorn digest"};
  }
  p->digests[count] = {nullptr, nullptr, nullptr, nullptr};
  *out = kProviderFunctions;
  *provctx = p;
  return 1;
}
