/* vorn.h alone, compiled as C99 and as older C++ with every warning an
 * error: a C program, or a C++ program before C++20, can use libvorn. */
#include <vorn/vorn.h>

#if !defined(VORN_VERSION_MAJOR) || !defined(VORN_VERSION_MINOR) || \
    !defined(VORN_VERSION_PATCH) || VORN_VERSION_MAJOR < 1
#error "vorn.h gives no usable VORN_VERSION_ macros"
#endif

int main(void) {
  vorn_ctx ctx;
  const vorn_backend *backend = 0;
  unsigned char digest[64];
  const char *version = vorn_version();
  (void)version;
  if (vorn_backend_open(1280, VORN_STEP_EDMC, 0, &backend) != VORN_OK ||
      vorn_init(&ctx, backend, 512) != VORN_OK)
    return 1;
  return vorn_final(&ctx, digest);
}
