// The exported round kernels of the generated libraries, called directly:
// every kernel against the step-by-step model on random states placed at odd
// addresses and at addresses that are multiples of 8 but not of 32, with
// canaries on both sides; the chains of kernels against the whole
// permutations; and the N-round entry with counts wider than 32 bits.
#include <gtest/gtest.h>

#include "deliverables.h"
#include "model.h"
#include "plain/vorn_params.h"
#include "support.h"

namespace vorn::test {
namespace {

using KernelFn = void (*)(void *);

// One kernel and the rounds it runs: RC[first] .. RC[first + count - 1].
struct RoundKernel {
  std::string name;
  unsigned first, count;
};

std::vector<RoundKernel> roundKernels() {
  std::vector<RoundKernel> k = {{"vorn_permute12", 0, 12}, {"vorn_permute6", 6, 6}};
  for (unsigned n = 1; n <= 12; ++n)
    k.push_back({"vorn_round_" + std::to_string(n), 12 - n, 1});
  return k;
}

void modelRounds(unsigned char *state, unsigned first, unsigned count) {
  for (unsigned k = first; k < first + count; ++k) model::round(1280, state, RC[k]);
}

class RoundKernels : public ::testing::TestWithParam<Deliverable> {
 protected:
  void SetUp() override { VORN_SKIP_UNLESS_RUNNABLE(GetParam()); }
  const Library &lib() { return Library::open(GetParam()); }
  KernelFn kernel(const std::string &name) { return lib().fn<KernelFn>(name); }
  KernelFn round(unsigned k) { return kernel("vorn_round_" + std::to_string(k)); }
};

// Odd addresses, and multiples of 8 that are not multiples of 32 (the
// vector kernels load and store whole planes unaligned).
constexpr unsigned kMisalignments[] = {1, 3, 7, 8, 16, 24, 33, 0};

TEST_P(RoundKernels, EachKernelMatchesTheModel) {
  std::mt19937_64 rng(0x5eed0100);
  for (const RoundKernel &k : roundKernels()) {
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
    const char *tail;              // then this kernel, or nullptr
    const char *whole;             // equals this kernel
  };
  const Chain chains[] = {
      {"round_12 .. round_7, permute6", {12, 11, 10, 9, 8, 7}, "vorn_permute6",
       "vorn_permute12"},
      {"round_12 .. round_1", {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, nullptr,
       "vorn_permute12"},
      {"round_6 .. round_1", {6, 5, 4, 3, 2, 1}, nullptr, "vorn_permute6"},
  };
  for (const Chain &c : chains) {
    for (unsigned misalign : {1u, 8u}) {
      const auto input = randomBytes(rng, 160);
      Guarded chained(160, misalign), whole(160, misalign);
      chained.set(input);
      whole.set(input);
      for (unsigned k : c.rounds) round(k)(chained.data());
      if (c.tail != nullptr) kernel(c.tail)(chained.data());
      kernel(c.whole)(whole.data());
      EXPECT_EQ(hex(chained.bytes()), hex(whole.bytes())) << c.what;
      EXPECT_TRUE(chained.canariesIntact() && whole.canariesIntact()) << c.what;
    }
  }
}

// Permute_Nrounds takes the low 32 bits of its count and ignores the rest:
// called through a pointer with a 64-bit second argument, garbage in the
// upper half changes nothing.
TEST_P(RoundKernels, NroundsReadsOnlyTheLow32BitsOfItsCount) {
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
    const auto input = randomBytes(rng, 160);
    auto expected = input;
    model::permute(1280, expected.data(), c.rounds);
    Guarded g(160, 3);
    g.set(input);
    nrounds(g.data(), c.count);
    EXPECT_EQ(hex(g.bytes()), hex(expected)) << std::hex << c.count;
    EXPECT_TRUE(g.canariesIntact());
  }
}

INSTANTIATE_TEST_SUITE_P(GeneratedLibraries, RoundKernels,
                         ::testing::ValuesIn(deliverablesWhere(
                             [](const Deliverable &d) {
                               return (d.kernels & kRoundKernels) != 0;
                             })),
                         DeliverableName());

}  // namespace
}  // namespace vorn::test
