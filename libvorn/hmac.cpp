// Keyed hashing: HMAC on libvorn's streaming contexts, with the rate as the
// block size.
//
// The key block K0 is the key when it is no longer than the rate, else the
// key's digest (same backend, same digest length); a K0 shorter than the
// rate is padded with zeros to the rate. Then
//   mac = H((K0 ^ opad) || H((K0 ^ ipad) || message))
// with ipad bytes 0x36 and opad bytes 0x5c over the whole of K0.
//
// Where the digest is longer than the rate (every 768- and 1024-bit digest),
// a hashed key is longer than the block. It is used whole, as the definition
// of HMAC says ("use the resultant L byte string as the actual key") and as
// Python's hmac module does: cutting it to the block, as OpenSSL's HMAC
// would, would leave Vorn-1280-1024 a 24-byte key however long the key
// given. OpenSSL cannot compute these MACs over the provider anyway: its HMAC
// finishes digests into EVP_MAX_MD_SIZE (64) bytes. For 512-bit digests, whose
// rates exceed the digest, every definition agrees, and so does the
// provider.
#include <string.h>

#include "backend.h"
#include "stream.h"
#include "vorn/vorn.h"

namespace {

using vorn::lib::ContextState;
using vorn::lib::fail;
using vorn::lib::ok;
using vorn::lib::Stream;

// The two halves: the inner hash, keyed and fed the message, and the outer
// hash, keyed and waiting for the inner digest.
struct Hmac {
  vorn_ctx inner;
  vorn_ctx outer;
};
static_assert(sizeof(Hmac) <= sizeof(vorn_hmac_ctx));
static_assert(alignof(Hmac) <= alignof(vorn_hmac_ctx));

// K0 fits: it is at most the larger of the rate and the digest length.
constexpr size_t kMaxKeyBlock = vorn::sponge::kMaxStateBytes;
static_assert(1024 / 8 <= kMaxKeyBlock);

Hmac &hmacOf(vorn_hmac_ctx *ctx) { return *reinterpret_cast<Hmac *>(ctx); }
const Hmac &hmacOf(const vorn_hmac_ctx *ctx) {
  return *reinterpret_cast<const Hmac *>(ctx);
}

// Zeros that the compiler may not leave out, though nothing reads them again.
void wipe(void *p, size_t n) {
  memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// VORN_OK when both halves can go on and belong together, else the error.
int checkHmac(const vorn_hmac_ctx *ctx) {
  if (ctx == nullptr) return fail(VORN_ERR_ARGUMENT, "null HMAC context");
  const Hmac &h = hmacOf(ctx);
  const ContextState inner = vorn::lib::contextState(&h.inner);
  const ContextState outer = vorn::lib::contextState(&h.outer);
  if (inner == ContextState::kFinished && outer == ContextState::kFinished)
    return fail(VORN_ERR_STATE,
                "the HMAC context was finished by vorn_hmac_final; start it "
                "again with vorn_hmac_init");
  if (inner == ContextState::kNeverStarted &&
      outer == ContextState::kNeverStarted)
    return fail(VORN_ERR_STATE,
                "the HMAC context was not started with vorn_hmac_init");
  if (inner != ContextState::kUsable || outer != ContextState::kUsable ||
      vorn::lib::streamOf(&h.inner).engine !=
          vorn::lib::streamOf(&h.outer).engine ||
      vorn::lib::streamOf(&h.inner).digestBytes !=
          vorn::lib::streamOf(&h.outer).digestBytes)
    return fail(VORN_ERR_STATE,
                "the HMAC context is damaged: it is not as vorn_hmac_init and "
                "vorn_hmac_update leave one");
  return VORN_OK;
}

// A stream started with the backend and fed K0 XOR `pad`.
void keyed(Stream &s, const vorn::lib::Engine &engine, int digestBits,
           const unsigned char *k0, size_t k0Length, unsigned char pad) {
  unsigned char block[kMaxKeyBlock];
  for (size_t i = 0; i < k0Length; ++i) block[i] = k0[i] ^ pad;
  vorn::lib::streamInit(s, engine, digestBits);
  vorn::lib::streamUpdate(s, block, k0Length);
  wipe(block, sizeof block);
}

}  // namespace

extern "C" {

int vorn_hmac_init(vorn_hmac_ctx *ctx, const vorn_backend *backend,
                   int digest_bits, const void *key, size_t key_len) {
  if (ctx == nullptr || backend == nullptr)
    return fail(VORN_ERR_ARGUMENT, "null HMAC context or backend");
  if (key == nullptr && key_len != 0)
    return fail(VORN_ERR_ARGUMENT, "null key of non-zero length");
  if (const int status = vorn::lib::checkBackend(backend, digest_bits);
      status != VORN_OK)
    return status;
  const vorn::lib::Engine &engine = vorn::lib::engineOf(*backend);
  Hmac &h = hmacOf(ctx);
  Stream &inner = vorn::lib::streamOf(&h.inner);
  Stream &outer = vorn::lib::streamOf(&h.outer);
  const size_t rate =
      vorn::sponge::rateBytes(engine.stateBytes, digest_bits);
  const size_t digestBytes = static_cast<size_t>(digest_bits) / 8;

  unsigned char k0[kMaxKeyBlock] = {};
  size_t k0Length = rate;
  if (key_len > rate) {
    // The outer half, not yet in use, hashes the key.
    vorn::lib::streamInit(outer, engine, digest_bits);
    vorn::lib::streamUpdate(outer, static_cast<const unsigned char *>(key),
                            key_len);
    vorn::lib::streamFinal(outer, 0, 0, k0);
    if (digestBytes > k0Length) k0Length = digestBytes;
  } else if (key_len != 0) {
    memcpy(k0, key, key_len);
  }
  keyed(inner, engine, digest_bits, k0, k0Length, 0x36);
  keyed(outer, engine, digest_bits, k0, k0Length, 0x5c);
  wipe(k0, sizeof k0);
  return ok();
}

int vorn_hmac_update(vorn_hmac_ctx *ctx, const void *data, size_t len) {
  if (const int status = checkHmac(ctx); status != VORN_OK) return status;
  if (len == 0) return ok();
  if (data == nullptr) return fail(VORN_ERR_ARGUMENT, "null data");
  vorn::lib::streamUpdate(vorn::lib::streamOf(&hmacOf(ctx).inner),
                          static_cast<const unsigned char *>(data), len);
  return ok();
}

int vorn_hmac_final(vorn_hmac_ctx *ctx, unsigned char *mac) {
  if (const int status = checkHmac(ctx); status != VORN_OK) return status;
  if (mac == nullptr) return fail(VORN_ERR_ARGUMENT, "null MAC buffer");
  Hmac &h = hmacOf(ctx);
  Stream &outer = vorn::lib::streamOf(&h.outer);
  unsigned char innerDigest[kMaxKeyBlock];
  // Both finals wipe their halves' states and buffered bytes.
  vorn::lib::streamFinal(vorn::lib::streamOf(&h.inner), 0, 0, innerDigest);
  vorn::lib::streamUpdate(outer, innerDigest, outer.digestBytes);
  vorn::lib::streamFinal(outer, 0, 0, mac);
  wipe(innerDigest, sizeof innerDigest);
  return ok();
}

size_t vorn_hmac_size(const vorn_hmac_ctx *ctx) {
  if (checkHmac(ctx) != VORN_OK) return 0;
  return vorn::lib::streamOf(&hmacOf(ctx).inner).digestBytes;
}

int vorn_hmac(const vorn_backend *backend, int digest_bits, const void *key,
              size_t key_len, const void *message, size_t message_len,
              unsigned char *mac) {
  if (mac == nullptr) return fail(VORN_ERR_ARGUMENT, "null MAC buffer");
  if (message == nullptr && message_len != 0)
    return fail(VORN_ERR_ARGUMENT, "null message of non-zero length");
  vorn_hmac_ctx ctx;
  if (const int status =
          vorn_hmac_init(&ctx, backend, digest_bits, key, key_len);
      status != VORN_OK)
    return status;
  vorn_hmac_update(&ctx, message, message_len);
  return vorn_hmac_final(&ctx, mac);
}

}  // extern "C"
