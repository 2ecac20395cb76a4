// Every public header compiles from C++; the installed 1536-bit library, found
// through pkg-config, hashes "abc" to its reference digest.
#include <vorn/CryptHash.h>
#include <vorn/Vorn1280_avx2.h>
#include <vorn/Vorn1280_plain.h>
#include <vorn/Vorn1536_avx2.h>
#include <vorn/Vorn1536_plain.h>
#include <vorn/vorn_kernels.h>

#include <array>
#include <cstdio>

int main() {
  constexpr std::array<unsigned char, 16> expected = {
      0x34, 0x91, 0xdd, 0x46, 0x24, 0xff, 0x98, 0x4f,
      0x94, 0xf8, 0xbd, 0x04, 0xa8, 0x70, 0xbd, 0x77};
  std::array<unsigned char, 64> digest{};
  const unsigned char abc[] = {'a', 'b', 'c'};
  if (CryptHash(512, abc, 24, digest.data()) != 0) return 1;
  for (size_t i = 0; i < expected.size(); ++i)
    if (digest[i] != expected[i]) {
      std::fprintf(stderr, "wrong digest\n");
      return 1;
    }
  return 0;
}
