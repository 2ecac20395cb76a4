/* A small example: prints the 512-bit Vorn-1280 digest of each file named on
 * the command line, as "HEX  NAME". */
#include <stdio.h>
#include <stdlib.h>

#include <vorn/CryptHash.h>

static int hash_file(const char *name) {
  FILE *f = fopen(name, "rb");
  if (!f) {
    perror(name);
    return 1;
  }
  size_t cap = 1 << 16, len = 0, got;
  unsigned char *buf = malloc(cap);
  while (buf && (got = fread(buf + len, 1, cap - len, f)) > 0) {
    len += got;
    if (len == cap) {
      unsigned char *bigger = realloc(buf, cap *= 2);
      if (!bigger) free(buf);
      buf = bigger;
    }
  }
  int failed = !buf || ferror(f);
  fclose(f);
  unsigned char digest[64];
  if (!failed && CryptHash(512, buf, (uint64_t)len * 8, digest) == 0) {
    for (int i = 0; i < 64; ++i) printf("%02x", digest[i]);
    printf("  %s\n", name);
  } else {
    fprintf(stderr, "%s: cannot hash\n", name);
    failed = 1;
  }
  free(buf);
  return failed;
}

int main(int argc, char **argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) status |= hash_file(argv[i]);
  return status;
}
