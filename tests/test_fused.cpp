// The fused absorbing kernels of every library that has them (the AVX2
// Vorn-1280 one and the AVX-512 ones of both widths): each against EDMC steps
// done one block at a time through the library's state interface; split calls against one call;
// zero blocks read nothing; blocks and messages that start right after or end
// right before an unreadable page; and CryptHash against the portable library
// around whole-block boundaries, where the kernel hands over to the last
// block. The two-message kernels of the AVX-512 libraries: each against
// EDMC steps of both messages one block at a time through the portable
// library of the width, and the blocks of each message ending right before
// an unreadable page.
#include <gtest/gtest.h>

#include <memory>

#include "library_table.h"
#include "library_test.h"
#include "model.h"
#include "support.h"

namespace vorn::test {
namespace {

using AbsorbFn = void (*)(void *, const unsigned char *, uint64_t);

using Absorb = AbsorbKernel;

// The portable library of a width: code that shares nothing with the
// kernels.
const Library &portableOf(unsigned width) {
  return Library::open(libraryInfo(width == 1280 ? "vorn1280_plain" : "vorn1536_plain"));
}

// The kernel suites' model: n EDMC steps, one block at a time, through the
// state interface of the suite's reference library.
class KernelTest : public LibraryTest {
 protected:
  virtual const Library &reference() = 0;
  std::vector<unsigned char> blockSteps(std::vector<unsigned char> state,
                                        const unsigned char *blocks,
                                        unsigned rate, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
      model::blockStep(reference(), state.data(), blocks + i * rate, rate);
    return state;
  }
};

class FusedKernels : public KernelTest {
 protected:
  AbsorbFn kernel(const Absorb &a) { return lib().fn<AbsorbFn>(a.name); }
  std::vector<Absorb> absorbs() { return absorbKernels(GetParam()); }
  unsigned size() { return GetParam().stateBytes(); }
  // The library's own state interface.
  const Library &reference() override { return lib(); }
};

TEST_P(FusedKernels, EachKernelEqualsBlockStepsThroughTheStateInterface) {
  std::mt19937_64 rng(0x5eed0300);
  for (const Absorb &a : absorbs()) {
    for (uint64_t n : {0u, 1u, 2u, 3u, 5u}) {
      for (unsigned misalign : {1u, 8u, 0u}) {
        const auto input = randomBytes(rng, size());
        const auto data = randomBytes(rng, n * a.rate);
        Guarded blocks(static_cast<unsigned>(data.size()), misalign + 3);
        blocks.set(data);
        Guarded state(size(), misalign);
        state.set(input);
        kernel(a)(state.data(), blocks.data(), n);
        const auto expected = blockSteps(input, data.data(), a.rate, n);
        ASSERT_EQ(hex(state.bytes()), hex(expected))
            << a.name << ", " << n << " blocks, state at +" << misalign;
        ASSERT_TRUE(state.canariesIntact()) << a.name;
        ASSERT_TRUE(blocks.canariesIntact()) << a.name;
        ASSERT_EQ(blocks.bytes(), data) << a.name << " wrote into its blocks";
      }
    }
  }
}

TEST_P(FusedKernels, SplitCallsEqualOneCall) {
  std::mt19937_64 rng(0x5eed0301);
  const std::pair<uint64_t, uint64_t> splits[] = {{1, 1}, {2, 3}, {0, 4}, {4, 0}, {5, 2}};
  for (const Absorb &a : absorbs()) {
    for (const auto &[n, m] : splits) {
      const auto input = randomBytes(rng, size());
      const auto data = randomBytes(rng, (n + m) * a.rate);
      auto split = input, whole = input;
      kernel(a)(split.data(), data.data(), n);
      kernel(a)(split.data(), data.data() + n * a.rate, m);
      kernel(a)(whole.data(), data.data(), n + m);
      EXPECT_EQ(hex(split), hex(whole)) << a.name << ", " << n << " + " << m;
    }
  }
}

// Zero blocks: nothing is read (a null pointer is fine) and the state stays.
TEST_P(FusedKernels, NoBlocksReadsNothingAndKeepsTheState) {
  std::mt19937_64 rng(0x5eed0302);
  for (const Absorb &a : absorbs()) {
    const auto input = randomBytes(rng, size());
    Guarded state(size(), 5);
    state.set(input);
    kernel(a)(state.data(), nullptr, 0);
    EXPECT_EQ(state.bytes(), input) << a.name;
    EXPECT_TRUE(state.canariesIntact()) << a.name;
  }
}

// Blocks that start at the first readable byte or end at the last one are
// read without a fault, and give what the same blocks give elsewhere.
TEST_P(FusedKernels, BlocksAtTheEdgesOfReadableMemory) {
  FencedPage page;
  ASSERT_TRUE(page.ok()) << "cannot map the fenced page";
  std::mt19937_64 rng(0x5eed0303);
  for (const Absorb &a : absorbs()) {
    for (uint64_t n = 1; n <= 7; ++n) {
      const auto input = randomBytes(rng, size());
      const auto data = randomBytes(rng, n * a.rate);
      auto expected = input;
      kernel(a)(expected.data(), data.data(), n);
      for (bool atEnd : {false, true}) {
        auto state = input;
        kernel(a)(state.data(), atEnd ? page.atEnd(data) : page.atStart(data), n);
        EXPECT_EQ(hex(state), hex(expected))
            << a.name << ", " << n << (atEnd ? " blocks at the end" : " blocks at the start");
      }
    }
  }
}

// CryptHash reads exactly ceil(L/8) message bytes, whichever path takes them.
TEST_P(FusedKernels, CryptHashOfMessagesAtTheEdgesOfReadableMemory) {
  FencedPage page;
  ASSERT_TRUE(page.ok()) << "cannot map the fenced page";
  std::mt19937_64 rng(0x5eed0304);
  for (const Absorb &a : absorbs()) {
    const uint64_t maxBits = 4 * 8 * a.rate + 13;
    const auto message = randomBytes(rng, maxBits / 8 + 1);
    for (uint64_t bits = 0; bits <= maxBits; ++bits) {
      const std::vector<unsigned char> m(message.begin(),
                                         message.begin() + (bits + 7) / 8);
      std::vector<unsigned char> expected(a.digestBits / 8), atStart(expected),
          atEnd(expected);
      ASSERT_EQ(lib().cryptHash(a.digestBits, m.data(), bits, expected.data()), 0);
      ASSERT_EQ(lib().cryptHash(a.digestBits, page.atStart(m), bits, atStart.data()), 0);
      ASSERT_EQ(lib().cryptHash(a.digestBits, page.atEnd(m), bits, atEnd.data()), 0);
      ASSERT_EQ(hex(atStart), hex(expected)) << "D=" << a.digestBits << " L=" << bits;
      ASSERT_EQ(hex(atEnd), hex(expected)) << "D=" << a.digestBits << " L=" << bits;
    }
  }
}

// Messages of k whole blocks and a tail of a few bits, or of nearly a whole
// block (where the padding spills into one more block), hash as in the
// portable library. Bits past the message in its last byte are junk.
TEST_P(FusedKernels, DigestsEqualThePortableLibraryAroundWholeBlocks) {
  const Library &plain = portableOf(GetParam().width);
  std::mt19937_64 rng(0x5eed0305);
  for (const Absorb &a : absorbs()) {
    const uint64_t r = 8 * a.rate;
    std::vector<uint64_t> tails;
    for (uint64_t t = 0; t <= 13; ++t) tails.push_back(t);
    for (uint64_t t = r - 9; t <= r - 1; ++t) tails.push_back(t);
    for (uint64_t k : {0u, 1u, 2u, 3u, 20u}) {
      for (uint64_t tail : tails) {
        const uint64_t bits = k * r + tail;
        const auto m = randomBytes(rng, bits / 8 + 1);
        std::vector<unsigned char> fused(a.digestBits / 8), expected(fused);
        ASSERT_EQ(lib().cryptHash(a.digestBits, m.data(), bits, fused.data()), 0);
        ASSERT_EQ(plain.cryptHash(a.digestBits, m.data(), bits, expected.data()), 0);
        EXPECT_EQ(hex(fused), hex(expected))
            << "D=" << a.digestBits << ", " << k << " blocks + " << tail << " bits";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FusedLibraries, FusedKernels,
                         ::testing::ValuesIn(librariesWhere(
                             [](const LibraryInfo &d) {
                               return !absorbKernels(d).empty();
                             })),
                         LibraryName());

// ---- two messages at once -------------------------------------------------

using PairFn = void (*)(void *, void *, const unsigned char *, const unsigned char *,
                        uint64_t);

class PairKernels : public KernelTest {
 protected:
  PairFn kernel(const Absorb &a) { return lib().fn<PairFn>(a.name); }
  const Library &reference() override { return portableOf(GetParam().width); }
};

// Two different states and messages (so that a kernel that mixes them up
// fails), at odd addresses, the states between canaries.
TEST_P(PairKernels, EachKernelEqualsBlockStepsOfBothMessages) {
  std::mt19937_64 rng(0x5eed0310);
  const auto kernels = pairAbsorbKernels(GetParam());
  ASSERT_EQ(kernels.size(), 3u);
  for (const Absorb &a : kernels) {
    for (uint64_t n : {0u, 1u, 2u, 3u, 7u}) {
      for (unsigned misalign : {0u, 3u, 8u}) {
        std::vector<unsigned char> input[2], data[2];
        Guarded state[2] = {Guarded(size(), misalign), Guarded(size(), misalign + 5)};
        Guarded blocks[2] = {Guarded(static_cast<unsigned>(n * a.rate), misalign + 1),
                             Guarded(static_cast<unsigned>(n * a.rate), 2 * misalign + 2)};
        for (int j = 0; j < 2; ++j) {
          input[j] = randomBytes(rng, size());
          data[j] = randomBytes(rng, n * a.rate);
          state[j].set(input[j]);
          blocks[j].set(data[j]);
        }
        kernel(a)(state[0].data(), state[1].data(), blocks[0].data(), blocks[1].data(), n);
        for (int j = 0; j < 2; ++j) {
          ASSERT_EQ(hex(state[j].bytes()), hex(blockSteps(input[j], data[j].data(), a.rate, n)))
              << a.name << ", state " << j << ", " << n << " blocks, at +" << misalign;
          ASSERT_TRUE(state[j].canariesIntact()) << a.name << ", state " << j;
          ASSERT_TRUE(blocks[j].canariesIntact()) << a.name << ", blocks " << j;
          ASSERT_EQ(blocks[j].bytes(), data[j]) << a.name << " wrote into its blocks";
        }
      }
    }
  }
}

// Each message's blocks end right before an unreadable page (or, with no
// blocks, the pointers are that page): a read past either faults.
TEST_P(PairKernels, ReadNothingPastEitherMessagesBlocks) {
  std::mt19937_64 rng(0x5eed0311);
  FencedPage pages[2];
  ASSERT_TRUE(pages[0].ok() && pages[1].ok()) << "cannot map the fenced pages";
  for (const Absorb &a : pairAbsorbKernels(GetParam())) {
    for (uint64_t n : {0u, 1u, 4u, 30u}) {
      std::vector<unsigned char> input[2], data[2], state[2];
      const unsigned char *at[2];
      for (int j = 0; j < 2; ++j) {
        input[j] = state[j] = randomBytes(rng, size());
        data[j] = randomBytes(rng, n * a.rate);
        at[j] = pages[j].atEnd(data[j]);
      }
      kernel(a)(state[0].data(), state[1].data(), at[0], at[1], n);
      for (int j = 0; j < 2; ++j)
        EXPECT_EQ(hex(state[j]), hex(blockSteps(input[j], data[j].data(), a.rate, n)))
            << a.name << ", state " << j << ", " << n << " blocks";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PairLibraries, PairKernels,
                         ::testing::ValuesIn(librariesWhere(
                             [](const LibraryInfo &d) {
                               return !pairAbsorbKernels(d).empty();
                             })),
                         LibraryName());

}  // namespace
}  // namespace vorn::test
