// CryptHash of every library: the reference digests, the rejected digest
// lengths, and the bit-by-bit model of the mode for every message length from
// 0 to three blocks plus 13 bits.
#include <gtest/gtest.h>

#include <climits>

#include "library_test.h"
#include "model.h"
#include "support.h"

namespace vorn::test {
namespace {

class CryptHashTest : public LibraryTest {};

enum class Msg { Empty, Abc, B7, Filler };

struct Reference {
  unsigned width;
  Step step;
  int digestBits;
  Msg message;
  unsigned fillerBytes;
  uint64_t bits;
  const char *first16;
};

const Reference kReferences[] = {
    {1280, Step::EDMC, 512, Msg::Empty, 0, 0, "77e45e6e62bb2591358fb6ba223443a0"},
    {1280, Step::EDMC, 768, Msg::Empty, 0, 0, "a815480a02bead0231f87a6f3a6653e0"},
    {1280, Step::EDMC, 1024, Msg::Empty, 0, 0, "cfa40fe70b8fcb311bf6d3f2345d97ba"},
    {1280, Step::EDMC, 512, Msg::Abc, 0, 24, "533f2ce9544f383b7868579c0d65401f"},
    {1280, Step::EDMC, 768, Msg::Abc, 0, 24, "103e08b2b6919868f694ee7ab4fc6715"},
    {1280, Step::EDMC, 1024, Msg::Abc, 0, 24, "b8cdba1fa5ac7f79e4915aaacf722bb6"},
    {1280, Step::EDMC, 1024, Msg::B7, 0, 5, "f717a2d2721d339b6e307fba289bf42a"},
    {1280, Step::EDMC, 512, Msg::Filler, 88, 704, "a0dd3a50c4ac3e2a77d25ce198c04a4f"},
    {1280, Step::EDMC, 512, Msg::Filler, 88, 703, "6a2a67df69d62fd091cec51d50b75e6d"},
    {1280, Step::EDMC, 512, Msg::Filler, 300, 2400, "eaa83fd24692a83462c1e2227d6fa4b1"},
    {1280, Step::DM12, 512, Msg::Empty, 0, 0, "66b4c625fe1be01277c8c80787fe6cbd"},
    {1280, Step::DM12, 768, Msg::Empty, 0, 0, "62813e3ab69438fe4ce200500517a7ca"},
    {1280, Step::DM12, 1024, Msg::Empty, 0, 0, "93ebe4da4f15410be9b61484ff9d5dc4"},
    {1280, Step::DM12, 512, Msg::Abc, 0, 24, "9e11ace1aa87339d4c1695908a787cf7"},
    {1280, Step::DM12, 512, Msg::Filler, 88, 704, "a0d5287a28af42d9168571ac2580be17"},
    {1536, Step::EDMC, 512, Msg::Empty, 0, 0, "cdf135105ddac59e00f7ef617bfa8814"},
    {1536, Step::EDMC, 768, Msg::Empty, 0, 0, "94ecd21b59600ef246928bcfe5188e23"},
    {1536, Step::EDMC, 1024, Msg::Empty, 0, 0, "0ff79d8d5065bba00e4eb0dc2170a912"},
    {1536, Step::EDMC, 512, Msg::Abc, 0, 24, "3491dd4624ff984f94f8bd04a870bd77"},
    {1536, Step::EDMC, 768, Msg::Abc, 0, 24, "ef5046af86fbb9543ba9ee3c9ef284d0"},
    {1536, Step::EDMC, 1024, Msg::Abc, 0, 24, "7062b107f5bfa6eeb6bc78cccb34e800"},
    {1536, Step::EDMC, 1024, Msg::B7, 0, 5, "a7feb57f51effc5e8772a8aae34e8710"},
    {1536, Step::EDMC, 512, Msg::Filler, 120, 960, "033a90cb26965b2d6b7e02667d8decdc"},
    {1536, Step::EDMC, 512, Msg::Filler, 300, 2400, "d45dd219957bb659b711fc62d6cbf61e"},
};

std::vector<unsigned char> messageOf(const Reference &r) {
  switch (r.message) {
    case Msg::Empty: return {};
    case Msg::Abc: return {0x61, 0x62, 0x63};
    case Msg::B7: return {0xB7};
    case Msg::Filler: {
      std::vector<unsigned char> m(r.fillerBytes);
      for (unsigned i = 0; i < r.fillerBytes; ++i)
        m[i] = static_cast<unsigned char>((37 * i + 1) % 256);
      return m;
    }
  }
  return {};
}

TEST_P(CryptHashTest, ReferenceDigests) {
  int checked = 0;
  for (const Reference &r : kReferences) {
    if (r.width != GetParam().width || r.step != GetParam().step) continue;
    const auto m = messageOf(r);
    std::vector<unsigned char> digest(r.digestBits / 8);
    ASSERT_EQ(lib().cryptHash(r.digestBits, m.empty() ? nullptr : m.data(),
                              r.bits, digest.data()),
              0);
    EXPECT_EQ(hex(digest.data(), 16), r.first16)
        << "D=" << r.digestBits << " L=" << r.bits;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

// A rejected length returns 1 before anything happens: the message (a null
// pointer with a huge length) is not read and no digest byte is written.
TEST_P(CryptHashTest, RejectedDigestLengthsTouchNothing) {
  for (int bits : {0, -512, -1, INT_MIN, 1, 7, 8, 256, 384, 511, 513, 516, 520,
                   767, 1016, 1025, 1280, 1536, 2048, INT_MAX}) {
    Guarded digest(256, 3);
    EXPECT_EQ(lib().cryptHash(bits, nullptr, ~uint64_t{0}, digest.data()), 1)
        << bits;
    EXPECT_EQ(digest.bytes(), std::vector<unsigned char>(256, Guarded::kFill))
        << bits;
  }
}

// Exactly D/8 digest bytes are written, and only the leading bits of a
// partial byte count.
TEST_P(CryptHashTest, WritesExactlyTheDigestAndIgnoresTrailingBits) {
  for (int d : {512, 768, 1024}) {
    Guarded a(d / 8, 1), b(d / 8, 0);
    const unsigned char b7 = 0xB7, b0 = 0xB0;
    ASSERT_EQ(lib().cryptHash(d, &b7, 5, a.data()), 0);
    ASSERT_EQ(lib().cryptHash(d, &b0, 5, b.data()), 0);
    EXPECT_EQ(a.bytes(), b.bytes()) << d;
    EXPECT_TRUE(a.canariesIntact()) << d;
  }
}

// For every message length from 0 bits to three blocks plus 13 bits, and every
// digest length, CryptHash equals the bit-by-bit model. The bits of a partial
// byte past the message hold random junk, which must be ignored.
TEST_P(CryptHashTest, MatchesBitModelForEveryLength) {
  std::mt19937_64 rng(0x5eed0005);
  for (int d : {512, 768, 1024}) {
    const unsigned rate = model::rateBytes(GetParam().width, d);
    const uint64_t maxBits = 3 * 8 * rate + 13;
    const auto message = randomBytes(rng, maxBits / 8 + 1);
    for (uint64_t bits = 0; bits <= maxBits; ++bits) {
      std::vector<unsigned char> digest(d / 8);
      ASSERT_EQ(lib().cryptHash(d, message.data(), bits, digest.data()), 0);
      ASSERT_EQ(hex(digest), hex(model::hash(lib(), d, message.data(), bits)))
          << "D=" << d << " L=" << bits;
    }
  }
}

VORN_INSTANTIATE_FOR_ALL(CryptHashTest);

}  // namespace
}  // namespace vorn::test
