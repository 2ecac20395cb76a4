// Every library that is not a portable one against the portable library of
// the same width and block step: the three permutation entry points on random
// states at odd addresses between canaries, for every round count that
// matters, and CryptHash for random messages of many bit lengths and every
// digest length. The portable twin is found in the table by (width, step).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "library_table.h"
#include "library_test.h"
#include "model.h"
#include "support.h"

namespace vorn::test {
namespace {

bool isPortable(const LibraryInfo &d) { return d.needs == Feature::kNone; }

// The portable library of the same width and block step.
const LibraryInfo *portableTwin(const LibraryInfo &d) {
  for (const auto &p : libraries())
    if (isPortable(p) && p.width == d.width && p.step == d.step) return &p;
  return nullptr;
}

class Backend : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    if (IsSkipped()) return;
    twin_ = portableTwin(GetParam());
    ASSERT_NE(twin_, nullptr) << "no portable library of width "
                              << GetParam().width << " with the same step";
  }
  const Library &twin() { return Library::open(*twin_); }

 private:
  const LibraryInfo *twin_ = nullptr;
};

struct Entry {
  std::string name;
  std::function<void(const StateInterface &, unsigned char *)> run;
};

std::vector<Entry> permutationEntries() {
  std::vector<Entry> entries;
  const uint64_t counts[] = {0, 1,  2,  3,  4,   5,          6,
                             7, 8,  9,  10, 11,  12,         13,
                             255, 2147483648u, 4294967295u};
  for (uint64_t n : counts)
    entries.push_back(
        {"Permute_Nrounds(" + std::to_string(n) + ")",
         [n](const StateInterface &ops, unsigned char *s) {
           ops.permuteNrounds(s, static_cast<unsigned>(n));
         }});
  entries.push_back({"Permute_6rounds", [](const StateInterface &ops,
                                           unsigned char *s) { ops.permute6(s); }});
  entries.push_back({"Permute_12rounds",
                     [](const StateInterface &ops, unsigned char *s) {
                       ops.permute12(s);
                     }});
  return entries;
}

TEST_P(Backend, PermutationsEqualThePortableLibrary) {
  std::mt19937_64 rng(0x5eed0002);
  for (const Entry &e : permutationEntries()) {
    for (unsigned misalign : {1u, 7u, 13u, 32u}) {
      for (int trial = 0; trial < 4; ++trial) {
        const auto input = randomBytes(rng, size());
        Guarded expected(size(), 0), actual(size(), misalign);
        expected.set(input);
        actual.set(input);
        e.run(twin().ops, expected.data());
        e.run(lib().ops, actual.data());
        ASSERT_EQ(hex(actual.bytes()), hex(expected.bytes()))
            << e.name << " at +" << misalign << ", input " << hex(input);
        ASSERT_TRUE(actual.canariesIntact()) << e.name << " at +" << misalign;
      }
    }
  }
}

// Messages of every bit length up to two blocks and a bit beyond, around the
// block boundaries, and a few long ones, all at an odd address.
TEST_P(Backend, CryptHashEqualsThePortableLibrary) {
  std::mt19937_64 rng(0x5eed0003);
  for (int digestBits : {512, 768, 1024}) {
    const uint64_t rateBits =
        8ull * model::rateBytes(GetParam().width, digestBits);
    std::vector<uint64_t> lengths;
    for (uint64_t L = 0; L <= 2 * rateBits + 9; ++L) lengths.push_back(L);
    for (uint64_t L : {5 * rateBits - 3, 5 * rateBits, 5 * rateBits + 5,
                       uint64_t{8 * 4096 + 3}, uint64_t{8 * 10007}})
      lengths.push_back(L);
    for (uint64_t L : lengths) {
      const auto message = randomBytes(rng, (L + 7) / 8);
      Guarded m(static_cast<unsigned>(message.size()), 3);
      if (!message.empty()) m.set(message);
      std::vector<unsigned char> expected(digestBits / 8), actual(digestBits / 8);
      ASSERT_EQ(twin().cryptHash(digestBits, m.data(), L, expected.data()), 0);
      ASSERT_EQ(lib().cryptHash(digestBits, m.data(), L, actual.data()), 0);
      ASSERT_EQ(hex(actual), hex(expected))
          << "D = " << digestBits << ", L = " << L << ", message "
          << hex(message);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(NonPortable, Backend,
                         ::testing::ValuesIn(librariesWhere(
                             [](const LibraryInfo &d) { return !isPortable(d); })),
                         LibraryName());
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Backend);

}  // namespace
}  // namespace vorn::test
