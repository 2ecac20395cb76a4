/* Every public header compiles from C; the installed 1280-bit library hashes
 * "abc" to its reference digest. */
#include <stdio.h>
#include <string.h>

#include <vorn/CryptHash.h>
#include <vorn/Vorn1280_avx2.h>
#include <vorn/Vorn1280_plain.h>
#include <vorn/Vorn1536_avx2.h>
#include <vorn/Vorn1536_plain.h>
#include <vorn/vorn_kernels.h>

int main(void) {
  static const unsigned char expected[16] = {
      0x53, 0x3f, 0x2c, 0xe9, 0x54, 0x4f, 0x38, 0x3b,
      0x78, 0x68, 0x57, 0x9c, 0x0d, 0x65, 0x40, 0x1f};
  unsigned char digest[64];
  unsigned char state[VORN1280_PLAIN_STATE_BYTES];
  if (CryptHash(512, (const unsigned char *)"abc", 24, digest) != 0) return 1;
  Vorn1280_plain_Initialize(state);
  Vorn1280_plain_Permute_12rounds(state);
  if (memcmp(digest, expected, 16) != 0) {
    fprintf(stderr, "wrong digest\n");
    return 1;
  }
  return 0;
}
