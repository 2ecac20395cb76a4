/* A small libvorn example: prints the 512-bit Vorn-1280 digest of each file
 * named on the command line, as "HEX  NAME", reading each file in pieces.
 * libvorn picks the fastest library for this processor. */
#include <stdio.h>

#include <vorn/vorn.h>

int main(int argc, char **argv) {
  const vorn_backend *backend;
  if (vorn_backend_open(1280, VORN_STEP_EDMC, NULL, &backend) != VORN_OK) {
    fprintf(stderr, "%s\n", vorn_last_error());
    return 1;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    FILE *f = fopen(argv[i], "rb");
    if (f == NULL) {
      perror(argv[i]);
      status = 1;
      continue;
    }
    static unsigned char buffer[1 << 16];
    unsigned char digest[64];
    vorn_ctx ctx;
    vorn_init(&ctx, backend, 512);
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0)
      vorn_update(&ctx, buffer, got);
    const int failed = ferror(f);
    fclose(f);
    if (failed) {
      perror(argv[i]);
      status = 1;
      continue;
    }
    vorn_final(&ctx, digest);
    for (int k = 0; k < 64; ++k) printf("%02x", digest[k]);
    printf("  %s\n", argv[i]);
  }
  return status;
}
