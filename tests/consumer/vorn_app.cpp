// The C++ layer of the installed libvorn: Vorn-1536 "abc" through the
// portable library, named, matches its reference digest.
#include <array>
#include <cstdio>
#include <cstring>
#include <vorn/vorn.hpp>

int main() {
  static const unsigned char expected[16] = {
      0x34, 0x91, 0xdd, 0x46, 0x24, 0xff, 0x98, 0x4f,
      0x94, 0xf8, 0xbd, 0x04, 0xa8, 0x70, 0xbd, 0x77};
  vorn::Backend backend;
  if (!vorn::Backend::open({1536, vorn::Step::EDMC}, backend,
                           "vorn1536_plain")) {
    std::fprintf(stderr, "%s\n", vorn::lastError());
    return 1;
  }
  vorn::Hasher hasher;
  std::array<unsigned char, 64> digest{};
  if (!hasher.init(backend, 512) || !hasher.update(std::string_view("abc")) ||
      !hasher.final(digest))
    return 1;
  return std::memcmp(digest.data(), expected, 16) == 0 ? 0 : 1;
}
