/* An application on the installed libvorn: the installed headers, the
 * installed libvorn and the CMake package give one version; the automatic
 * backend for Vorn-1280, streaming "abc" in two pieces, gives the reference
 * digest, as does the one-shot call. */
#include <stdio.h>
#include <string.h>

#include <vorn/vorn.h>

int main(void) {
  static const unsigned char expected[16] = {
      0x53, 0x3f, 0x2c, 0xe9, 0x54, 0x4f, 0x38, 0x3b,
      0x78, 0x68, 0x57, 0x9c, 0x0d, 0x65, 0x40, 0x1f};
  if (strcmp(vorn_version(), VORN_VERSION_STRING) != 0 ||
      strcmp(vorn_version(), VORN_PACKAGE_VERSION) != 0) {
    fprintf(stderr, "libvorn %s, headers %s, package %s\n", vorn_version(),
            VORN_VERSION_STRING, VORN_PACKAGE_VERSION);
    return 1;
  }
  const vorn_backend *backend;
  if (vorn_backend_open(1280, VORN_STEP_EDMC, NULL, &backend) != VORN_OK) {
    fprintf(stderr, "%s\n", vorn_last_error());
    return 1;
  }
  vorn_ctx ctx;
  unsigned char streamed[64], oneshot[64];
  if (vorn_init(&ctx, backend, 512) != VORN_OK ||
      vorn_update(&ctx, "a", 1) != VORN_OK ||
      vorn_update(&ctx, "bc", 2) != VORN_OK ||
      vorn_final(&ctx, streamed) != VORN_OK ||
      vorn_hash(backend, 512, "abc", 24, oneshot) != VORN_OK)
    return 1;
  if (memcmp(streamed, expected, 16) != 0 || memcmp(oneshot, streamed, 64)) {
    fprintf(stderr, "wrong digest from %s\n", vorn_backend_name(backend));
    return 1;
  }
  printf("%s\n", vorn_backend_name(backend));
  return 0;
}
