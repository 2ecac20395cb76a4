// The step functions of the Vorn-1536 AVX2 backend alone: rho against the
// lane-index map and against its definition, and one round_step against the
// step-by-step model. These link the backend's internal header, not a library.
#include <gtest/gtest.h>

#include "avx2_steps_probe.h"
#include "library_table.h"
#include "model.h"
#include "core/vorn_params.h"
#include "support.h"

namespace vorn::test {
namespace {

constexpr unsigned kBytes = 192;
constexpr unsigned kLanes = 24;

class Vorn1536Avx2Steps : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cpuHasAvx2())
      GTEST_SKIP() << "the Vorn-1536 AVX2 step functions need AVX2, which "
                      "this processor lacks";
  }
};

void setLane(unsigned char *s, unsigned i, uint64_t v) {
  for (unsigned b = 0; b < 8; ++b)
    s[8 * i + b] = static_cast<unsigned char>(v >> (8 * b));
}

// A state whose lane i holds i: plane 0 stays, plane 1 takes lanes 13, 14,
// 15, 8, 9, 10, 11, 12 rotated left by 3, plane 2 takes lanes 19 .. 23, 16,
// 17, 18.
TEST_F(Vorn1536Avx2Steps, RhoMovesLaneIndicesIntoPlace) {
  const uint64_t expected[kLanes] = {0,   1,   2,   3,   4,  5,  6,  7,
                                     104, 112, 120, 64,  72, 80, 88, 96,
                                     19,  20,  21,  22,  23, 16, 17, 18};
  Guarded g(kBytes, 1);
  for (unsigned i = 0; i < kLanes; ++i) setLane(g.data(), i, i);
  probe::rho1536(g.data());
  for (unsigned i = 0; i < kLanes; ++i)
    EXPECT_EQ(laneOf(g.data(), i), expected[i]) << "lane " << i;
  EXPECT_TRUE(g.canariesIntact());
}

// Random lanes, so that the rotation's wrapped bits count too.
TEST_F(Vorn1536Avx2Steps, RhoEqualsItsDefinitionOnRandomStates) {
  std::mt19937_64 rng(0x5eed0004);
  for (int trial = 0; trial < 16; ++trial) {
    const auto input = randomBytes(rng, kBytes);
    uint64_t expected[kLanes];
    for (unsigned x = 0; x < 8; ++x) {
      expected[x] = laneOf(input.data(), x);
      expected[8 + x] = rotl(laneOf(input.data(), 8 + (x + 5) % 8), 3);
      expected[16 + x] = laneOf(input.data(), 16 + (x + 3) % 8);
    }
    Guarded g(kBytes, 5);
    g.set(input);
    probe::rho1536(g.data());
    for (unsigned i = 0; i < kLanes; ++i)
      ASSERT_EQ(laneOf(g.data(), i), expected[i]) << "lane " << i;
    ASSERT_TRUE(g.canariesIntact());
  }
}

TEST_F(Vorn1536Avx2Steps, RoundStepEqualsTheModelRound) {
  std::mt19937_64 rng(0x5eed0005);
  for (uint64_t rc : RC) {
    for (unsigned misalign : {0u, 3u, 31u}) {
      const auto input = randomBytes(rng, kBytes);
      auto expected = input;
      model::roundStep(1536, expected.data(), rc);
      Guarded g(kBytes, misalign);
      g.set(input);
      probe::roundStep1536(g.data(), rc);
      ASSERT_EQ(hex(g.bytes()), hex(expected))
          << "rc " << rc << " at +" << misalign;
      ASSERT_TRUE(g.canariesIntact());
    }
  }
}

}  // namespace
}  // namespace vorn::test
