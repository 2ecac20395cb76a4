// The exported round kernels of the generated libraries, called directly:
// every kernel against the step-by-step model on random states placed at odd
// addresses and at addresses that are multiples of 8 but not of 32, with
// canaries on both sides; the chains of kernels against the whole
// permutations; the Vorn-1536 one-round kernel with rows of every kind; the
// AVX-512 kernels at every round count; and the N-round entry with counts
// wider than 32 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>

#include "library_table.h"
#include "library_test.h"
#include "model.h"
#include "core/vorn_params.h"
#include "support.h"

namespace vorn::test {
namespace {

using KernelFn = void (*)(void *);

// One kernel and the rounds it runs: RC[first] .. RC[first + count - 1].
struct RoundKernel {
  std::string name;
  unsigned first, count;
};

std::vector<RoundKernel> roundKernels(const KernelSet &set) {
  std::vector<RoundKernel> k = {{set.permute12, 0, 12}, {set.permute6, 6, 6}};
  for (unsigned n = 1; n <= 12; ++n) k.push_back({set.rounds[n - 1], 12 - n, 1});
  return k;
}

void modelRounds(unsigned char *state, unsigned first, unsigned count) {
  for (unsigned k = first; k < first + count; ++k) model::roundStep(1280, state, RC[k]);
}

class RoundKernels : public LibraryTest {
 protected:
  const KernelSet &set() { return kernelSet(GetParam(), kRoundKernels); }
  KernelFn kernel(const std::string &name) { return lib().fn<KernelFn>(name); }
  KernelFn round(unsigned k) { return kernel(set().rounds[k - 1]); }
  KernelFn permute12() { return kernel(set().permute12); }
  KernelFn permute6() { return kernel(set().permute6); }
};

// Odd addresses, and multiples of 8 that are not multiples of 32 (the
// vector kernels load and store whole planes unaligned).
constexpr unsigned kMisalignments[] = {1, 3, 7, 8, 16, 24, 33, 0};

TEST_P(RoundKernels, EachKernelMatchesTheModel) {
  std::mt19937_64 rng(0x5eed0100);
  for (const RoundKernel &k : roundKernels(set())) {
    const KernelFn run = kernel(k.name);
    for (unsigned misalign : kMisalignments) {
      for (int trial = 0; trial < 4; ++trial) {
        const auto input = randomBytes(rng, 160);
        auto expected = input;
        modelRounds(expected.data(), k.first, k.count);
        Guarded g(160, misalign);
        g.set(input);
        run(g.data());
        ASSERT_EQ(hex(g.bytes()), hex(expected)) << k.name << " at +" << misalign;
        ASSERT_TRUE(g.canariesIntact()) << k.name << " at +" << misalign;
      }
    }
  }
}

// vorn_round_12 carries RC[0], not RC[11]: on the zero state only lane 0 and
// the lanes the constant reaches through one round are set.
TEST_P(RoundKernels, Round12CarriesTheFirstConstant) {
  Guarded g(160, 5);
  g.set(std::vector<unsigned char>(160, 0));
  round(12)(g.data());
  EXPECT_EQ(laneOf(g.data(), 0), 0x58u);
  EXPECT_EQ(laneOf(g.data(), 1), 0x3A1D00u);
  EXPECT_TRUE(g.canariesIntact());
}

// Kernels n, n-1, ..., 1 are the last n rounds: the whole permutations equal
// their chains of one-round kernels, and the first six one-round kernels
// followed by vorn_permute6 equal vorn_permute12.
TEST_P(RoundKernels, ChainsEqualTheWholePermutations) {
  std::mt19937_64 rng(0x5eed0101);
  struct Chain {
    const char *what;
    std::vector<unsigned> rounds;  // one-round kernels, in call order
    KernelFn tail;                 // then this kernel, or nullptr
    KernelFn whole;                // equals this kernel
  };
  const Chain chains[] = {
      {"round_12 .. round_7, permute6", {12, 11, 10, 9, 8, 7}, permute6(),
       permute12()},
      {"round_12 .. round_1", {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, nullptr,
       permute12()},
      {"round_6 .. round_1", {6, 5, 4, 3, 2, 1}, nullptr, permute6()},
  };
  for (const Chain &c : chains) {
    for (unsigned misalign : {1u, 8u}) {
      const auto input = randomBytes(rng, 160);
      Guarded chained(160, misalign), whole(160, misalign);
      chained.set(input);
      whole.set(input);
      for (unsigned k : c.rounds) round(k)(chained.data());
      if (c.tail != nullptr) c.tail(chained.data());
      c.whole(whole.data());
      EXPECT_EQ(hex(chained.bytes()), hex(whole.bytes())) << c.what;
      EXPECT_TRUE(chained.canariesIntact() && whole.canariesIntact()) << c.what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(GeneratedLibraries, RoundKernels,
                         ::testing::ValuesIn(librariesWhere(
                             [](const LibraryInfo &d) {
                               return (d.kernels & kRoundKernels) != 0;
                             })),
                         LibraryName());


// ------------------------------------------------------------ Vorn-1536

using RowKernelFn = void (*)(void *, const void *);
using Row = std::array<uint64_t, 4>;

// The constant row of RC[k]: the constant in lane 0, zeros in lanes 1..3.
Row constantRow(unsigned k) { return {RC[k], 0, 0, 0}; }

std::vector<unsigned char> rowBytes(const Row &row) {
  std::vector<unsigned char> b(32);
  for (unsigned i = 0; i < 32; ++i)
    b[i] = static_cast<unsigned char>(row[i / 8] >> (8 * (i % 8)));
  return b;
}

class Vorn1536Kernels : public LibraryTest {
 protected:
  const KernelSet &set() { return kernelSet(GetParam(), k1536Kernels); }
  KernelFn p12() { return lib().fn<KernelFn>(set().permute12); }
  RowKernelFn round() { return lib().fn<RowKernelFn>(set().roundWithRow); }
};

// The whole permutation equals twelve one-round calls with the constant rows
// in order, and the step-by-step model.
TEST_P(Vorn1536Kernels, WholePermutationEqualsTwelveRoundsAndTheModel) {
  std::mt19937_64 rng(0x5eed0110);
  for (unsigned misalign : kMisalignments) {
    for (int trial = 0; trial < 4; ++trial) {
      const auto input = randomBytes(rng, 192);
      auto expected = input;
      model::permute(1536, expected.data(), 12);
      Guarded whole(192, misalign), rounds(192, misalign);
      whole.set(input);
      rounds.set(input);
      p12()(whole.data());
      for (unsigned k = 0; k < 12; ++k) {
        const auto row = rowBytes(constantRow(k));
        round()(rounds.data(), row.data());
      }
      ASSERT_EQ(hex(whole.bytes()), hex(expected)) << "p12 at +" << misalign;
      ASSERT_EQ(hex(rounds.bytes()), hex(expected)) << "rounds at +" << misalign;
      ASSERT_TRUE(whole.canariesIntact() && rounds.canariesIntact())
          << "at +" << misalign;
    }
  }
}

// The one-round kernel XORs all 32 bytes of its row into lanes 0..3 of
// plane 0 before chi: the model is the row XORed into bytes 0..31, then a
// round with constant 0. With a constant row that is the round of RC[k]; rows
// with lanes 1..3 set show that those lanes are not dropped. The row is read
// from an odd address and left as it was.
TEST_P(Vorn1536Kernels, RoundXorsTheWholeRowIntoPlaneZero) {
  std::mt19937_64 rng(0x5eed0111);
  std::vector<Row> rows;
  for (unsigned k = 0; k < 12; ++k) rows.push_back(constantRow(k));
  rows.push_back({0, 0x8000000000000001, 0, 0});
  rows.push_back({0, 0, 0x10, 0});
  rows.push_back({0, 0, 0, ~uint64_t{0}});
  rows.push_back({RC[11], 1, 2, 3});
  for (int i = 0; i < 4; ++i) rows.push_back({rng(), rng(), rng(), rng()});
  for (const Row &row : rows) {
    const auto bytes = rowBytes(row);
    for (unsigned misalign : {1u, 8u, 24u}) {
      const auto input = randomBytes(rng, 192);
      auto expected = input;
      for (unsigned i = 0; i < 32; ++i) expected[i] ^= bytes[i];
      model::roundStep(1536, expected.data(), 0);
      Guarded g(192, misalign), r(32, 3);
      g.set(input);
      r.set(bytes);
      round()(g.data(), r.data());
      ASSERT_EQ(hex(g.bytes()), hex(expected))
          << "row " << hex(bytes) << " at +" << misalign;
      ASSERT_TRUE(g.canariesIntact()) << "at +" << misalign;
      ASSERT_EQ(hex(r.bytes()), hex(bytes)) << "the row was written";
      ASSERT_TRUE(r.canariesIntact()) << "read around the row";
    }
  }
}

// The last constant row (0x12) on the zero state: the one-round vector.
TEST_P(Vorn1536Kernels, LastRowOnTheZeroStateGivesTheOneRoundVector) {
  Guarded g(192, 7);
  g.set(std::vector<unsigned char>(192, 0));
  const auto row = rowBytes(constantRow(11));
  round()(g.data(), row.data());
  const std::map<unsigned, uint64_t> lanes = {
      {0, 0x12},          {1, 0x1200000001200000},  {4, 0x9000000009000000},
      {12, 0x9000000009000000}, {14, 0x480},         {15, 0x8000000048000004},
      {17, 0x9000000009000000}, {22, 0x1200000001200000}};
  for (unsigned i = 0; i < 24; ++i) {
    const auto it = lanes.find(i);
    EXPECT_EQ(laneOf(g.data(), i), it == lanes.end() ? 0 : it->second)
        << "lane " << i;
  }
  EXPECT_TRUE(g.canariesIntact());
}

INSTANTIATE_TEST_SUITE_P(GeneratedLibraries, Vorn1536Kernels,
                         ::testing::ValuesIn(librariesWhere(
                             [](const LibraryInfo &d) {
                               return (d.kernels & k1536Kernels) != 0;
                             })),
                         LibraryName());

// ------------------------------------------------------------- AVX-512

class Avx512Kernels : public LibraryTest {
 protected:
  const KernelSet &set() { return kernelSet(GetParam(), kAvx512Kernels); }
};

// The whole permutations and the N-round kernel at every count that matters
// against the model, at odd addresses and at multiples of 8 that are not
// multiples of 32, with canaries on both sides. The count is passed in a
// 64-bit register with junk above its low 32 bits, which must be ignored.
TEST_P(Avx512Kernels, EachKernelMatchesTheModel) {
  using Wide = void (*)(void *, uint64_t);
  const unsigned width = GetParam().width, size = width / 8;
  const KernelFn p12 = lib().fn<KernelFn>(set().permute12);
  const KernelFn p6 = lib().fn<KernelFn>(set().permute6);
  const Wide pn = lib().fn<Wide>(set().permuteN);
  std::mt19937_64 rng(0x5eed0120);
  const uint64_t counts[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                             255, 0x80000000, 0xFFFFFFFF};
  struct Run {
    std::string what;
    unsigned rounds;
    std::function<void(unsigned char *)> run;
  };
  std::vector<Run> runs = {{"permute12", 12, p12}, {"permute6", 6, p6}};
  for (uint64_t n : counts) {
    const uint64_t junk = rng() << 32;
    runs.push_back({"permute_n(" + std::to_string(n) + ")",
                    static_cast<unsigned>(std::min<uint64_t>(n, 12)),
                    [=](unsigned char *s) { pn(s, junk | n); }});
  }
  for (const Run &r : runs) {
    for (unsigned misalign : kMisalignments) {
      const auto input = randomBytes(rng, size);
      auto expected = input;
      model::permute(width, expected.data(), r.rounds);
      Guarded g(size, misalign);
      g.set(input);
      r.run(g.data());
      ASSERT_EQ(hex(g.bytes()), hex(expected)) << r.what << " at +" << misalign;
      ASSERT_TRUE(g.canariesIntact()) << r.what << " at +" << misalign;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Avx512Libraries, Avx512Kernels,
                         ::testing::ValuesIn(librariesWhere(
                             [](const LibraryInfo &d) {
                               return (d.kernels & kAvx512Kernels) != 0;
                             })),
                         LibraryName());

// ------------------------------------------------- N rounds, 64-bit count

class GeneratedNrounds : public LibraryTest {
 protected:
};

// Permute_Nrounds takes the low 32 bits of its count and ignores the rest:
// called through a pointer with a 64-bit second argument, garbage in the
// upper half changes nothing.
TEST_P(GeneratedNrounds, ReadsOnlyTheLow32BitsOfItsCount) {
  using Wide = void (*)(void *, uint64_t);
  const auto nrounds =
      lib().fn<Wide>(std::string(GetParam().prefix) + "_Permute_Nrounds");
  std::mt19937_64 rng(0x5eed0102);
  const struct {
    uint64_t count;
    unsigned rounds;
  } cases[] = {
      {0x0000000100000003, 3},  {0xFFFFFFFF00000003, 3},
      {0x8000000000000000, 0},  {0xFFFFFFFF00000000, 0},
      {0x0000000100000001, 1},  {0x123456780000000C, 12},
      {0x000000010000000D, 12}, {0xFFFFFFFFFFFFFFFF, 12},
      {0x0000000700000006, 6},
  };
  for (const auto &c : cases) {
    const unsigned size = GetParam().stateBytes();
    const auto input = randomBytes(rng, size);
    auto expected = input;
    model::permute(GetParam().width, expected.data(), c.rounds);
    Guarded g(size, 3);
    g.set(input);
    nrounds(g.data(), c.count);
    EXPECT_EQ(hex(g.bytes()), hex(expected)) << std::hex << c.count;
    EXPECT_TRUE(g.canariesIntact());
  }
}

INSTANTIATE_TEST_SUITE_P(GeneratedLibraries, GeneratedNrounds,
                         ::testing::ValuesIn(librariesWhere(
                             [](const LibraryInfo &d) {
                               return (d.kernels & (kRoundKernels | k1536Kernels |
                                                    kAvx512Kernels)) != 0;
                             })),
                         LibraryName());

}  // namespace
}  // namespace vorn::test
