// Data-independent timing, checked with valgrind's memcheck: the message, the
// state and every other secret byte are marked undefined, lengths and counts
// stay defined, and every exported function of every library is called. Any
// branch or memory address that depends on a secret makes memcheck report a
// use of an undefined value, and the run fails (--error-exitcode).
//
//   valgrind --error-exitcode=1 ct_check            every library
//   valgrind ct_check --leaky-branch | --leaky-address
//                      a deliberately leaky function, to show the check can fail
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "library_table.h"

using namespace vorn::test;
using vorn::catalog::featureName;

namespace {

void secret(void *p, size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }

std::vector<unsigned char> secretBytes(size_t n) {
  std::vector<unsigned char> v(n, 0x5A);
  secret(v.data(), v.size());
  return v;
}

void checkCryptHash(const Library &lib) {
  auto message = secretBytes(4 * 192 + 1);
  const unsigned width = lib.info.width;
  for (int d : {512, 768, 1024}) {
    const uint64_t rateBits = width - d - 64;
    for (uint64_t bits : {uint64_t{0}, uint64_t{5}, rateBits - 3, rateBits,
                          3 * rateBits + 13}) {
      std::vector<unsigned char> digest(d / 8);
      lib.cryptHash(d, message.data(), bits, digest.data());
    }
  }
}

// The six byte operations of the state interface, on a state at an odd
// address.
void checkByteOperations(const Library &lib, unsigned char *s) {
  const unsigned n = lib.info.stateBytes();
  const auto &ops = lib.ops;
  auto data = secretBytes(n);
  std::vector<unsigned char> out(n);
  ops.initialize(s);
  secret(s, n);
  for (auto [offset, length] : {std::pair{0u, n}, {3u, 37u}, {13u, n - 13}}) {
    ops.addBytes(s, data.data(), offset, length);
    ops.overwriteBytes(s, data.data(), offset, length);
    ops.extractBytes(s, out.data(), offset, length);
    ops.extractAndAddBytes(s, data.data(), out.data(), offset, length);
    ops.extractAndAddBytes(s, out.data(), out.data(), offset, length);
  }
  ops.overwriteWithZeroes(s, 5);
}

void checkStateInterface(const Library &lib) {
  const unsigned n = lib.info.stateBytes();
  const auto &ops = lib.ops;
  auto state = secretBytes(n + 1);
  unsigned char *s = state.data() + 1;  // odd address
  checkByteOperations(lib, s);
  secret(s, n);
  for (unsigned rounds : {0u, 1u, 6u, 12u, 13u, 4294967295u})
    ops.permuteNrounds(s, rounds);
  ops.permute6(s);
  ops.permute12(s);
}

void checkKernels(const Library &lib) {
  using Permute = void (*)(void *);
  auto state = secretBytes(lib.info.stateBytes() + 1);
  unsigned char *s = state.data() + 1;
  if (lib.info.kernels & kRoundKernels) {
    const KernelSet &k = kernelSet(lib.info, kRoundKernels);
    lib.fn<Permute>(k.permute12)(s);
    lib.fn<Permute>(k.permute6)(s);
    for (const char *round : k.rounds) lib.fn<Permute>(round)(s);
  }
  for (const AbsorbKernel &k : absorbKernels(lib.info)) {
    using Absorb = void (*)(void *, const unsigned char *, uint64_t);
    auto blocks = secretBytes(3 * k.rate);
    for (uint64_t nblocks : {0u, 1u, 3u})
      lib.fn<Absorb>(k.name)(s, blocks.data(), nblocks);
  }
  if (lib.info.kernels & kAvx512Kernels) {
    using Rounds = void (*)(void *, unsigned);
    const KernelSet &k = kernelSet(lib.info, kAvx512Kernels);
    lib.fn<Permute>(k.permute12)(s);
    lib.fn<Permute>(k.permute6)(s);
    for (unsigned n : {0u, 1u, 7u, 12u, 99u}) lib.fn<Rounds>(k.permuteN)(s, n);
  }
  if (!laneAbsorbKernels(lib.info).empty()) {
    // Lane-sliced states, every message secret; the lane masks and the
    // block counts are lengths.
    using LaneAbsorb = void (*)(uint64_t *, const unsigned char *const *, uint64_t, unsigned);
    using LanePermute = void (*)(uint64_t *, unsigned);
    alignas(64) uint64_t states[8 * 24];
    secret(states, sizeof states);
    for (const AbsorbKernel &k : laneAbsorbKernels(lib.info)) {
      auto blocks = secretBytes(8 * 3 * k.rate);
      const unsigned char *messages[8];
      for (unsigned j = 0; j < 8; ++j) messages[j] = blocks.data() + 3 * k.rate * j;
      for (uint64_t nblocks : {0u, 1u, 3u})
        for (unsigned lanes : {0xffu, 0x5au, 0x01u})
          lib.fn<LaneAbsorb>(k.name)(states, messages, nblocks, lanes);
    }
    for (unsigned lanes : {0xffu, 0x0fu, 0xc3u})
      lib.fn<LanePermute>(lanePermute12(lib.info))(states, lanes);
  }
  if (lib.info.kernels & k1536Kernels) {
    using Round = void (*)(void *, const void *);
    const KernelSet &k = kernelSet(lib.info, k1536Kernels);
    auto row = secretBytes(32);
    lib.fn<Permute>(k.permute12)(s);
    lib.fn<Round>(k.roundWithRow)(s, row.data());
  }
}

// Deliberately leaky: a branch on a secret byte, and a table index taken
// from one. memcheck must report each.
__attribute__((noinline)) int leakyBranch(const unsigned char *p) {
  return p[0] & 1 ? 3 : 5 * p[1];
}
__attribute__((noinline)) int leakyAddress(const unsigned char *p) {
  static volatile unsigned char table[256];
  return table[p[0]];
}

}  // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--leaky-branch" || mode == "--leaky-address") {
    auto s = secretBytes(2);
    volatile int sink =
        mode == "--leaky-branch" ? leakyBranch(s.data()) : leakyAddress(s.data());
    (void)sink;
    return 0;
  }
  if (!RUNNING_ON_VALGRIND) {
    std::fprintf(stderr, "ct_check: run me under valgrind's memcheck\n");
    return 1;
  }
  for (const LibraryInfo &d : libraries()) {
    if (!runnable(d)) {
      // valgrind runs no AVX-512 code (it hides the feature); the byte
      // operations of the AVX-512 libraries are AVX2 code and are checked.
      if (d.needs == Feature::kAvx512 && cpuHasAvx2()) {
        const Library &lib = Library::open(d);
        auto state = secretBytes(lib.info.stateBytes() + 1);
        checkByteOperations(lib, state.data() + 1);
        std::printf("%.*s: byte operations checked; the rest needs %s\n",
                    (int)d.name.size(), d.name.data(), featureName(d.needs));
        continue;
      }
      std::printf("%.*s: skipped, needs %s\n", (int)d.name.size(), d.name.data(),
                  featureName(d.needs));
      continue;
    }
    const Library &lib = Library::open(d);
    checkCryptHash(lib);
    checkStateInterface(lib);
    checkKernels(lib);
    std::printf("%.*s: checked\n", (int)d.name.size(), d.name.data());
  }
  return 0;
}
