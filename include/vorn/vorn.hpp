// libvorn for C++: a thin layer over vorn/vorn.h. Nothing here throws or
// allocates; failures come back as vorn::Status, with details in
// vorn::lastError(). It needs C++20 (std::span); the CMake target vorn::vorn
// asks for it.
//
// The body of a function that prints the 512-bit Vorn-1280 digest of "abc"
// (with <array> and <cstdio>; a test compiles and runs these lines as they
// stand):
//
//   vorn::Backend backend;
//   if (auto s = vorn::Backend::open({1280, vorn::Step::EDMC}, backend); !s) {
//     std::fprintf(stderr, "%s: %s\n", s.text(), vorn::lastError());
//     return 1;
//   }
//   vorn::Hasher h;
//   std::array<unsigned char, 64> digest;
//   if (!h.init(backend, 512) || !h.update(std::string_view("ab")) ||
//       !h.update(std::string_view("c")) || !h.final(digest))
//     return 1;
//   for (unsigned char byte : digest) std::printf("%02x", byte);
//   std::printf("\n");
#ifndef VORN_VORN_HPP
#define VORN_VORN_HPP

// One clear error for an older standard, and none of the errors the rest of
// the header would give there.
#if __cplusplus < 202002L
#error "vorn.hpp needs C++20 (-std=c++20)"
#else

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "vorn.h"

namespace vorn {

enum class Step { EDMC = VORN_STEP_EDMC, DM12 = VORN_STEP_DM12 };

// A status code that converts to true on success.
struct Status {
  int code = VORN_OK;
  explicit operator bool() const { return code == VORN_OK; }
  const char *text() const { return vorn_strerror(code); }
};

inline const char *lastError() { return vorn_last_error(); }
// The version of the libvorn loaded (vorn_version); VORN_VERSION_STRING is
// that of these headers.
inline const char *version() { return vorn_version(); }

// Width and block step: what a backend computes.
struct Family {
  int width = 1280;
  Step step = Step::EDMC;
};

class Backend {
 public:
  // name empty or "auto": the automatic choice for this processor.
  static Status open(Family family, Backend &out,
                     const char *name = nullptr) {
    return {vorn_backend_open(family.width, static_cast<int>(family.step),
                              name, &out.backend_)};
  }
  bool valid() const { return backend_ != nullptr; }
  const char *name() const { return vorn_backend_name(backend_); }
  const vorn_backend *get() const { return backend_; }

  // One shot over whole bytes, or over `bits` bits of `message`.
  Status hash(int digestBits, std::span<const unsigned char> message,
              std::span<unsigned char> digest) const {
    return hashBits(digestBits, message.data(), uint64_t{message.size()} * 8,
                    digest);
  }
  Status hashBits(int digestBits, const void *message, uint64_t bits,
                  std::span<unsigned char> digest) const {
    if (digestBits <= 0 || digest.size() < static_cast<size_t>(digestBits) / 8)
      return {VORN_ERR_ARGUMENT};
    return {vorn_hash(backend_, digestBits, message, bits, digest.data())};
  }

  // vorn_hmac: the MAC of `message` under `key`; mac must hold
  // digestBits / 8 bytes.
  Status hmac(int digestBits, std::span<const unsigned char> key,
              std::span<const unsigned char> message,
              std::span<unsigned char> mac) const {
    if (digestBits <= 0 || mac.size() < static_cast<size_t>(digestBits) / 8)
      return {VORN_ERR_ARGUMENT};
    return {vorn_hmac(backend_, digestBits, key.data(), key.size(),
                      message.data(), message.size(), mac.data())};
  }

  // vorn_hash_many: `count` messages, digests one after another; digests
  // must hold count * digestBits / 8 bytes.
  Status hashMany(int digestBits, size_t count, const void *const *messages,
                  const size_t *lengths,
                  std::span<unsigned char> digests) const {
    if (digestBits <= 0 ||
        (count != 0 && digests.size() / count <
                           static_cast<size_t>(digestBits) / 8))
      return {VORN_ERR_ARGUMENT};
    return {vorn_hash_many(backend_, digestBits, count, messages, lengths,
                           digests.data())};
  }

 private:
  const vorn_backend *backend_ = nullptr;
};

// A streaming computation; copyable (copies fork the computation).
class Hasher {
 public:
  Status init(const Backend &backend, int digestBits) {
    return {vorn_init(&ctx_, backend.get(), digestBits)};
  }
  Status update(const void *data, size_t len) {
    return {vorn_update(&ctx_, data, len)};
  }
  Status update(std::span<const unsigned char> data) {
    return update(data.data(), data.size());
  }
  Status update(std::string_view text) {
    return update(text.data(), text.size());
  }
  // digest must hold digestSize() bytes.
  Status final(std::span<unsigned char> digest, unsigned char last = 0,
               unsigned bits = 0) {
    if (digest.size() < digestSize()) return {VORN_ERR_ARGUMENT};
    return {vorn_final_bits(&ctx_, last, bits, digest.data())};
  }
  size_t digestSize() const { return vorn_digest_size(&ctx_); }
  // The rate in bytes: the block size of the algorithm being computed.
  size_t blockSize() const { return vorn_block_size(&ctx_); }

 private:
  vorn_ctx ctx_{};
};

// Keyed hashing in pieces (vorn_hmac_init, _update, _final); copyable
// (copies fork the computation). Until final() the object holds the keyed
// state; the destructor wipes it.
class Hmac {
 public:
  Hmac() = default;
  Hmac(const Hmac &) = default;
  Hmac &operator=(const Hmac &) = default;
  ~Hmac() {
    volatile unsigned char *p = reinterpret_cast<volatile unsigned char *>(&ctx_);
    for (size_t i = 0; i < sizeof ctx_; ++i) p[i] = 0;
  }

  Status init(const Backend &backend, int digestBits,
              std::span<const unsigned char> key) {
    return {vorn_hmac_init(&ctx_, backend.get(), digestBits, key.data(),
                           key.size())};
  }
  Status update(const void *data, size_t len) {
    return {vorn_hmac_update(&ctx_, data, len)};
  }
  Status update(std::span<const unsigned char> data) {
    return update(data.data(), data.size());
  }
  Status update(std::string_view text) {
    return update(text.data(), text.size());
  }
  // mac must hold size() bytes.
  Status final(std::span<unsigned char> mac) {
    if (mac.size() < size()) return {VORN_ERR_ARGUMENT};
    return {vorn_hmac_final(&ctx_, mac.data())};
  }
  size_t size() const { return vorn_hmac_size(&ctx_); }

 private:
  vorn_hmac_ctx ctx_{};
};

// The multi-buffer manager of vorn.h (vorn_mb_*): jobs are vorn_mb_job
// structs, one per stream, owned by the caller. Neither copied nor moved, as
// the jobs it holds are tied to it.
class MultiBuffer {
 public:
  MultiBuffer() = default;
  MultiBuffer(const MultiBuffer &) = delete;
  MultiBuffer &operator=(const MultiBuffer &) = delete;

  Status init(const Backend &backend, int digestBits) {
    return {vorn_mb_init(&mb_, backend.get(), digestBits)};
  }
  // finished: a job handed back, or nullptr.
  Status submit(vorn_mb_job &job, vorn_mb_job *&finished) {
    return {vorn_mb_submit(&mb_, &job, &finished)};
  }
  Status flush(vorn_mb_job *&finished) {
    return {vorn_mb_flush(&mb_, &finished)};
  }
  size_t jobs() const { return vorn_mb_jobs(&mb_); }

 private:
  vorn_mb mb_{};
};

}  // namespace vorn

#endif  // C++20
#endif
