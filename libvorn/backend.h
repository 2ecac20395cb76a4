// What libvorn's source files may know of a loaded backend (defined in
// loading.cpp, which owns the backend table), and how they report a failure
// to the calling thread (vorn_last_error; defined in api.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "libvorn/library_loader.h"
#include "stream.h"
#include "vorn/vorn.h"

namespace vorn::lib {

using CryptHashFn = loader::CryptHashFn;

// VORN_OK if `backend` is one vorn_backend_open handed out (a pointer is
// compared with each row, never dereferenced first) and the mode accepts
// digestBits; else VORN_ERR_ARGUMENT with the reason.
int checkBackend(const vorn_backend *backend, int digestBits);

// The engine and the CryptHash of a backend that vorn_backend_open handed out.
const Engine &engineOf(const vorn_backend &backend);
CryptHashFn cryptHashOf(const vorn_backend &backend);
// Whether `engine` is that of a loaded backend (compared with each row,
// never dereferenced).
bool isLoadedEngine(const Engine *engine);

// The stream inside a caller's context.
inline Stream &streamOf(vorn_ctx *ctx) { return *reinterpret_cast<Stream *>(ctx); }
inline const Stream &streamOf(const vorn_ctx *ctx) {
  return *reinterpret_cast<const Stream *>(ctx);
}

// Whether a caller's context can go on, or why not; reading it steers no
// memory access. A usable context's stream has a loaded engine and fields
// as streamInit and streamUpdate leave them.
enum class ContextState { kUsable, kNull, kNeverStarted, kFinished, kDamaged };
ContextState contextState(const vorn_ctx *ctx);

// The size of the calling thread's error text, its ending included.
inline constexpr size_t kErrorSize = 768;
// Sets the calling thread's vorn_last_error() text and returns status.
int fail(int status, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Clears the calling thread's vorn_last_error() text; returns VORN_OK.
int ok();

}  // namespace vorn::lib
