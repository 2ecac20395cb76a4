// Every library's three permutation entry points against the reference vectors
// and against the step-by-step model, on misaligned states between canaries.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "library_test.h"
#include "model.h"
#include "support.h"

namespace vorn::test {
namespace {

// Compares the permutation with known lane values and with the model on random states. The rows of
// the vector table drive two tests through startState and expectVector: one runs the model alone,
// the other the libraries whose width matches. The random test takes the model's result as the
// right answer, so it means something only while the model passes its own rows. Library calls work
// on a newly built Guarded buffer, so one case never feeds its output to the next.
enum class Start { Zero, Pattern };

struct Vector {
  // In bits, while lanes are 64 bits wide: 1280 gives lanes 0 to 19 and 1536 gives 0 to 23.
  unsigned width;
  Start start;
  unsigned rounds;
  std::map<unsigned, uint64_t> lanes;  // lane index -> value
  // When false, expectVector skips the unlisted lanes instead of requiring them to be nonzero.
  bool othersZero;                     // every lane not listed is zero
};

const Vector kVectors[] = {
    {1280, Start::Zero, 1,
     {{0, 0x12}, {1, 0xD86C0}, {6, 0x1B0D800}, {8, 0xD86C0000000},
      {12, 0x48}, {13, 0x1B0D80}, {19, 0x6C3600}},
     true},
    {1280, Start::Zero, 12,
     {{0, 0x21634B4C5F60E296}, {1, 0x3B5EA85C05680D9E},
      {19, 0xD3E72223AB3E58C5}},
     false},
    {1280, Start::Zero, 6,
     {{0, 0xDC93F8770F255E68}, {1, 0x26B1D34ECB08EF4B},
      {19, 0xA49C934F51961A13}},
     false},
    {1280, Start::Pattern, 12,
     {{0, 0xA75319AE55929616}, {1, 0x68BEF4F8DCEEA458},
      {19, 0x8478A1C0F8CA3F98}},
     false},
    {1280, Start::Pattern, 6,
     {{0, 0xCD931EBABC486E3D}, {1, 0x042EA14B0C3FD647},
      {19, 0x2BE6EE6EE6746350}},
     false},
    {1280, Start::Pattern, 1,
     {{0, 0xB73381918C08BAB8}, {1, 0xFB7FCDDDC0497026},
      {19, 0x4E236BA2B6B7A55A}},
     false},
    {1536, Start::Zero, 1,
     {{0, 0x12}, {1, 0x1200000001200000}, {4, 0x9000000009000000},
      {12, 0x9000000009000000}, {14, 0x480}, {15, 0x8000000048000004},
      {17, 0x9000000009000000}, {22, 0x1200000001200000}},
     true},
    {1536, Start::Zero, 12,
     {{0, 0xA0842A5FFA0DEFF8}, {1, 0x81AA70FA38D65EBD},
      {23, 0x744B72C30E6BD12B}},
     false},
    {1536, Start::Zero, 6,
     {{0, 0x17CBCE5776CDB2E9}, {1, 0x0E2DC29E593BE468},
      {23, 0x0E0903986E6EF0BC}},
     false},
    {1536, Start::Pattern, 12,
     {{0, 0xD6016DD22E1B6D78}, {1, 0x1507D2C55117957B},
      {23, 0xD95994D23061492B}},
     false},
    {1536, Start::Pattern, 6,
     {{0, 0x1B667F7C0E7879D9}, {1, 0x97C3AFD412E3C2D5},
      {23, 0x0D8B9D5A6EEF5892}},
     false},
    {1536, Start::Pattern, 1,
     {{0, 0xD862E971FE44CF45}, {1, 0xB51D960E801BB028},
      {23, 0x388209911EA42FB7}},
     false},
};

std::vector<unsigned char> startState(unsigned width, Start start) {
  std::vector<unsigned char> s(width / 8, 0);
  // Byte i holds i. The wider state has 192 bytes, so the values stop at 191 and the cast never
  // wraps.
  if (start == Start::Pattern)
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<unsigned char>(i);
  return s;
}

// EXPECT rather than ASSERT lets one run show every wrong lane, which helps to see how far an
// error has spread.
void expectVector(const Vector &v, const unsigned char *state,
                  const std::string &what) {
  for (unsigned i = 0; i < v.width / 64; ++i) {
    auto it = v.lanes.find(i);
    if (it != v.lanes.end())
      EXPECT_EQ(laneOf(state, i), it->second) << what << ", lane " << i;
    else if (v.othersZero)
      EXPECT_EQ(laneOf(state, i), 0u) << what << ", lane " << i;
  }
}

// The model itself reproduces the reference vectors.
TEST(PermutationModel, ReproducesReferenceVectors) {
  for (const Vector &v : kVectors) {
    auto s = startState(v.width, v.start);
    model::permute(v.width, s.data(), v.rounds);
    expectVector(v, s.data(), "model " + std::to_string(v.width));
  }
}

class Permutation : public LibraryTest {};

TEST_P(Permutation, ReferenceVectorsThroughEveryEntryPoint) {
  const auto &ops = lib().ops;
  for (const Vector &v : kVectors) {
    // A library has one width and the buffers below are size() bytes, so rows of the other width
    // cannot run on it.
    if (v.width != GetParam().width) continue;
    struct Entry {
      std::string name;
      std::function<void(unsigned char *)> run;
    };
    // The lambda holds ops and v by reference; both outlive this list, which is rebuilt for each
    // row.
    std::vector<Entry> entries = {
        {"Permute_Nrounds(" + std::to_string(v.rounds) + ")",
         [&](unsigned char *s) { ops.permuteNrounds(s, v.rounds); }}};
    // The fixed-round functions take no count, so only a row with the same count fits: a 1-round
    // row runs Permute_Nrounds alone.
    if (v.rounds == 6) entries.push_back({"Permute_6rounds", ops.permute6});
    if (v.rounds == 12) entries.push_back({"Permute_12rounds", ops.permute12});
    for (const auto &e : entries) {
      Guarded g(size(), 1);
      g.set(startState(v.width, v.start));
      e.run(g.data());
      expectVector(v, g.data(), e.name);
      EXPECT_TRUE(g.canariesIntact()) << e.name;
    }
  }
}

// Every entry point equals the model on random states at several
// misalignments, for every round count that matters, including counts that
// clamp to 12.
TEST_P(Permutation, MatchesModelOnRandomStates) {
  const auto &ops = lib().ops;
  std::mt19937_64 rng(0x5eed0001);
  // The counts fit in 32 bits, so the cast to unsigned below loses nothing. 2147483648 is 2^31,
  // which a signed 32-bit comparison would take as negative and fail to clamp.
  const uint64_t counts[] = {0,  1,  2,  3,   4,          5,          6,
                             7,  8,  9,  10,  11,         12,         13,
                             14, 20, 100, 255, 2147483647, 2147483648, 4294967295};
  for (unsigned misalign : {0u, 1u, 3u, 8u, 13u}) {
    for (uint64_t n : counts) {
      const auto input = randomBytes(rng, size());
      // The model permutes in place, so it gets a copy and the library still starts from the
      // untouched input.
      auto expected = input;
      model::permute(GetParam().width, expected.data(), n);
      Guarded g(size(), misalign);
      g.set(input);
      ops.permuteNrounds(g.data(), static_cast<unsigned>(n));
      ASSERT_EQ(hex(g.bytes()), hex(expected))
          << "Permute_Nrounds(" << n << ") at +" << misalign;
      ASSERT_TRUE(g.canariesIntact());
    }
    for (unsigned rounds : {6u, 12u}) {
      const auto input = randomBytes(rng, size());
      auto expected = input;
      model::permute(GetParam().width, expected.data(), rounds);
      Guarded g(size(), misalign);
      g.set(input);
      (rounds == 6 ? ops.permute6 : ops.permute12)(g.data());
      ASSERT_EQ(hex(g.bytes()), hex(expected))
          << "Permute_" << rounds << "rounds at +" << misalign;
      ASSERT_TRUE(g.canariesIntact());
    }
  }
}

VORN_INSTANTIATE_FOR_ALL(Permutation);

}  // namespace
}  // namespace vorn::test
