// Keyed hashing through libvorn (vorn_hmac and vorn_hmac_init/update/final,
// and their C++ layer) against HMAC built from its definition on the
// bit-by-bit model of the portable libraries, for every algorithm: keys
// around the rate and longer than the digest, messages in random pieces,
// forked contexts; the hashed long key used whole where the digest is longer
// than the rate; refusals; what a finished context still holds; no
// allocation. tests/hmac_python.py checks the same calls against Python's
// hmac module, and tests/provider against OpenSSL's HMAC.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "count_allocations.h"
#include "library_test.h"
#include "model.h"
#include "support.h"
#include "vorn/vorn.h"
#include "vorn/vorn.hpp"

namespace vorn::test {
namespace {

using Bytes = std::vector<unsigned char>;

class Hmac : public ::testing::TestWithParam<const vorn_algorithm *> {
 protected:
  void SetUp() override {
    ASSERT_EQ(vorn_backend_open(a().width, a().step, nullptr, &backend_),
              VORN_OK)
        << vorn_last_error();
  }
  const vorn_algorithm &a() const { return *GetParam(); }
  int bits() const { return a().digest_bits; }
  size_t size() const { return a().digest_bits / 8; }
  size_t rate() const { return a().block_size; }
  // The key lengths that steer the key block: none, one byte, around the
  // rate, the digest length, and long.
  std::vector<size_t> keyLengths() const {
    return {0, 1, rate() - 1, rate(), rate() + 1, size(), 3 * rate() + 5};
  }
  Bytes oneShot(const Bytes &key, const Bytes &message) {
    Bytes mac(size());
    EXPECT_EQ(vorn_hmac(backend_, bits(), key.data(), key.size(),
                        message.data(), message.size(), mac.data()),
              VORN_OK)
        << vorn_last_error();
    return mac;
  }

  const vorn_backend *backend_ = nullptr;
  std::mt19937_64 rng_{0x686d6163};
};

// One shot and in pieces, for each key length, equal to the definition.
TEST_P(Hmac, EqualsTheDefinitionForEveryKeyLengthAndSplit) {
  const Bytes message = randomBytes(rng_, 3 * rate() + 7);
  for (size_t keyLength : keyLengths()) {
    SCOPED_TRACE("key of " + std::to_string(keyLength) + " bytes");
    const Bytes key = randomBytes(rng_, keyLength);
    const Bytes expected = model::hmac(a(), key, message);
    EXPECT_EQ(hex(oneShot(key, message)), hex(expected));
    for (int round = 0; round < 3; ++round) {
      vorn_hmac_ctx ctx;
      ASSERT_EQ(vorn_hmac_init(&ctx, backend_, bits(), key.data(), key.size()),
                VORN_OK);
      EXPECT_EQ(vorn_hmac_size(&ctx), size());
      size_t at = 0;
      for (size_t piece : randomPieces(rng_, message.size(), rate())) {
        ASSERT_EQ(vorn_hmac_update(&ctx, message.data() + at, piece), VORN_OK);
        at += piece;
      }
      Bytes mac(size());
      ASSERT_EQ(vorn_hmac_final(&ctx, mac.data()), VORN_OK);
      EXPECT_EQ(hex(mac), hex(expected)) << "in pieces, round " << round;
    }
  }
  // The empty message, with a null pointer.
  const Bytes key = randomBytes(rng_, rate());
  Bytes mac(size());
  ASSERT_EQ(vorn_hmac(backend_, bits(), key.data(), key.size(), nullptr, 0,
                      mac.data()),
            VORN_OK);
  EXPECT_EQ(hex(mac), hex(model::hmac(a(), key, {})));
}

// A hashed key longer than the block is used whole, not cut to the block:
// the two readings differ exactly where the digest is longer than the rate.
TEST_P(Hmac, HashedKeyLongerThanTheBlockIsUsedWhole) {
  const Bytes key = randomBytes(rng_, rate() + 1);
  const Bytes message = randomBytes(rng_, 40);
  const Bytes mac = oneShot(key, message);
  EXPECT_EQ(hex(mac), hex(model::hmac(a(), key, message)));
  const Bytes cut = model::hmac(a(), key, message, /*cutToBlock=*/true);
  if (size() > rate())
    EXPECT_NE(hex(mac), hex(cut));
  else
    EXPECT_EQ(hex(mac), hex(cut));
}

// A context copied mid-message carries on on its own, and the C++ layer
// gives the same MACs.
TEST_P(Hmac, CopiesForkAndTheCxxLayerAgrees) {
  const Bytes key = randomBytes(rng_, rate() + 3);
  const Bytes a1 = randomBytes(rng_, rate() + 2), tail1 = randomBytes(rng_, 9),
              tail2 = randomBytes(rng_, 2 * rate());
  vorn_hmac_ctx ctx, fork;
  ASSERT_EQ(vorn_hmac_init(&ctx, backend_, bits(), key.data(), key.size()),
            VORN_OK);
  ASSERT_EQ(vorn_hmac_update(&ctx, a1.data(), a1.size()), VORN_OK);
  std::memcpy(&fork, &ctx, sizeof ctx);
  Bytes mac1(size()), mac2(size());
  ASSERT_EQ(vorn_hmac_update(&ctx, tail1.data(), tail1.size()), VORN_OK);
  ASSERT_EQ(vorn_hmac_update(&fork, tail2.data(), tail2.size()), VORN_OK);
  ASSERT_EQ(vorn_hmac_final(&fork, mac2.data()), VORN_OK);
  ASSERT_EQ(vorn_hmac_final(&ctx, mac1.data()), VORN_OK);
  Bytes m1 = a1, m2 = a1;
  m1.insert(m1.end(), tail1.begin(), tail1.end());
  m2.insert(m2.end(), tail2.begin(), tail2.end());
  EXPECT_EQ(hex(mac1), hex(model::hmac(a(), key, m1)));
  EXPECT_EQ(hex(mac2), hex(model::hmac(a(), key, m2)));

  vorn::Backend backend;
  ASSERT_TRUE(vorn::Backend::open(
      {a().width, static_cast<vorn::Step>(a().step)}, backend));
  Bytes viaBackend(size());
  ASSERT_TRUE(backend.hmac(bits(), key, m1, viaBackend));
  EXPECT_EQ(hex(viaBackend), hex(mac1));
  vorn::Hmac h;
  Bytes streamed(size());
  ASSERT_TRUE(h.init(backend, bits(), key));
  EXPECT_EQ(h.size(), size());
  ASSERT_TRUE(h.update(a1));
  vorn::Hmac copy = h;
  ASSERT_TRUE(h.update(tail1));
  ASSERT_TRUE(h.final(streamed));
  EXPECT_EQ(hex(streamed), hex(mac1));
  ASSERT_TRUE(copy.update(tail2));
  ASSERT_TRUE(copy.final(streamed));
  EXPECT_EQ(hex(streamed), hex(mac2));
  Bytes tooShort(size() - 1);
  EXPECT_EQ(backend.hmac(bits(), key, m1, tooShort).code, VORN_ERR_ARGUMENT);
}

INSTANTIATE_TEST_SUITE_P(All, Hmac, ::testing::ValuesIn(algorithms()),
                         AlgorithmName());

const vorn_backend *anyBackend() {
  const vorn_backend *b = nullptr;
  EXPECT_EQ(vorn_backend_open(1280, VORN_STEP_EDMC, nullptr, &b), VORN_OK);
  return b;
}

// Wrong arguments are refused with VORN_ERR_ARGUMENT and write nothing.
TEST(HmacErrors, WrongArgumentsAreRefusedAndWriteNothing) {
  const vorn_backend *b = anyBackend();
  ASSERT_NE(b, nullptr);
  const vorn_backend *forged = reinterpret_cast<const vorn_backend *>(&b);
  const unsigned char key[4] = {1, 2, 3, 4}, msg[3] = {'a', 'b', 'c'};
  const struct {
    const char *what;
    const vorn_backend *backend;
    int bits;
    const void *key;
    size_t keyLen;
    const void *msg;
    size_t msgLen;
    bool mac;
  } cases[] = {
      {"null backend", nullptr, 512, key, 4, msg, 3, true},
      {"forged backend", forged, 512, key, 4, msg, 3, true},
      {"digest length 256", b, 256, key, 4, msg, 3, true},
      {"null key of length 4", b, 512, nullptr, 4, msg, 3, true},
      {"null message of length 3", b, 512, key, 4, nullptr, 3, true},
      {"null MAC buffer", b, 512, key, 4, msg, 3, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes mac(64, 0xee);
    EXPECT_EQ(vorn_hmac(c.backend, c.bits, c.key, c.keyLen, c.msg, c.msgLen,
                        c.mac ? mac.data() : nullptr),
              VORN_ERR_ARGUMENT);
    EXPECT_NE(std::string(vorn_last_error()), "");
    EXPECT_EQ(mac, Bytes(64, 0xee));
    if (c.msg == nullptr || !c.mac) continue;  // vorn_hmac's own arguments
    vorn_hmac_ctx ctx;
    std::memset(&ctx, 0, sizeof ctx);
    EXPECT_EQ(vorn_hmac_init(&ctx, c.backend, c.bits, c.key, c.keyLen),
              VORN_ERR_ARGUMENT);
    // Refused, the context was not started.
    EXPECT_EQ(vorn_hmac_final(&ctx, mac.data()), VORN_ERR_STATE);
    EXPECT_EQ(mac, Bytes(64, 0xee));
  }
  EXPECT_EQ(vorn_hmac_init(nullptr, b, 512, key, 4), VORN_ERR_ARGUMENT);
  EXPECT_EQ(vorn_hmac_update(nullptr, msg, 3), VORN_ERR_ARGUMENT);
  EXPECT_EQ(vorn_hmac_final(nullptr, nullptr), VORN_ERR_ARGUMENT);
  EXPECT_EQ(vorn_hmac_size(nullptr), 0u);
  vorn_hmac_ctx ctx;
  ASSERT_EQ(vorn_hmac_init(&ctx, b, 512, key, 4), VORN_OK);
  EXPECT_EQ(vorn_hmac_update(&ctx, nullptr, 1), VORN_ERR_ARGUMENT);
  EXPECT_EQ(vorn_hmac_final(&ctx, nullptr), VORN_ERR_ARGUMENT);
  // Neither refusal ended the computation.
  Bytes mac(64);
  ASSERT_EQ(vorn_hmac_update(&ctx, msg, 3), VORN_OK);
  ASSERT_EQ(vorn_hmac_final(&ctx, mac.data()), VORN_OK);
  EXPECT_EQ(hex(mac), hex(model::hmac(*vorn_algorithm_find("VORN1280-512"),
                                      Bytes(key, key + 4),
                                      Bytes(msg, msg + 3))));
}

// A context never started (zeros or junk), one finished, and one whose
// halves do not belong together give VORN_ERR_STATE, each told as what it is,
// and write nothing.
TEST(HmacErrors, NeverStartedFinishedAndMixedContextsAreRefused) {
  const vorn_backend *b = anyBackend();
  const vorn_backend *wide = nullptr;
  ASSERT_EQ(vorn_backend_open(1536, VORN_STEP_EDMC, nullptr, &wide), VORN_OK);
  const unsigned char key[5] = {9, 8, 7, 6, 5};
  auto refused = [](vorn_hmac_ctx &ctx, const char *said) {
    Bytes mac(128, 0xee);
    EXPECT_EQ(vorn_hmac_update(&ctx, "x", 1), VORN_ERR_STATE);
    EXPECT_NE(std::string(vorn_last_error()).find(said), std::string::npos)
        << vorn_last_error();
    EXPECT_EQ(vorn_hmac_final(&ctx, mac.data()), VORN_ERR_STATE);
    EXPECT_EQ(vorn_hmac_size(&ctx), 0u);
    EXPECT_EQ(mac, Bytes(128, 0xee));
  };
  vorn_hmac_ctx ctx;
  std::memset(&ctx, 0, sizeof ctx);
  refused(ctx, "not started");
  std::memset(&ctx, 0xa5, sizeof ctx);
  refused(ctx, "not started");

  Bytes mac(64);
  ASSERT_EQ(vorn_hmac_init(&ctx, b, 512, key, 5), VORN_OK);
  ASSERT_EQ(vorn_hmac_final(&ctx, mac.data()), VORN_OK);
  refused(ctx, "finished");

  // The inner half of a VORN1280-512 computation with the outer half of
  // another backend's, or of another digest length's.
  for (const auto &[backend, bits] :
       {std::pair{wide, 512}, std::pair{b, 1024}}) {
    vorn_hmac_ctx other;
    ASSERT_EQ(vorn_hmac_init(&ctx, b, 512, key, 5), VORN_OK);
    ASSERT_EQ(vorn_hmac_init(&other, backend, bits, key, 5), VORN_OK);
    std::memcpy(reinterpret_cast<unsigned char *>(&ctx) + sizeof ctx / 2,
                reinterpret_cast<unsigned char *>(&other) + sizeof ctx / 2,
                sizeof ctx / 2);
    refused(ctx, "damaged");
  }
}

// Whether `haystack` holds any 8-byte run of `needle` (runs of one repeated
// byte, such as padding, aside).
bool holdsRunOf(const unsigned char *haystack, size_t n, const Bytes &needle) {
  for (size_t i = 0; i + 8 <= needle.size(); ++i) {
    const unsigned char *run = needle.data() + i;
    if (std::memcmp(run, run + 1, 7) == 0) continue;
    for (size_t j = 0; j + 8 <= n; ++j)
      if (std::memcmp(haystack + j, run, 8) == 0) return true;
  }
  return false;
}

// After vorn_hmac_final the context holds nothing of the key, of the padded
// key blocks or of the message: a key block longer than the rate leaves
// bytes of K0 ^ ipad buffered in the inner half until then.
TEST(HmacKey, FinishedContextHoldsNoKeyMaterial) {
  const vorn_backend *b = anyBackend();
  ASSERT_NE(b, nullptr);
  const vorn_algorithm &a = *vorn_algorithm_find("VORN1280-1024");
  std::mt19937_64 rng(7);
  for (size_t keyLength : {size_t{20}, size_t{200}}) {
    SCOPED_TRACE("key of " + std::to_string(keyLength) + " bytes");
    const Bytes key = randomBytes(rng, keyLength);
    Bytes k0 = keyLength > a.block_size ? model::portableDigest(a, key) : key;
    k0.resize(std::max<size_t>(k0.size(), a.block_size), 0);
    Bytes ipadded(k0), opadded(k0);
    for (auto &x : ipadded) x ^= 0x36;
    for (auto &x : opadded) x ^= 0x5c;
    // 10 bytes stay buffered after the 24-byte key block, 18 after the
    // 128-byte one.
    const Bytes message = randomBytes(rng, 10);
    vorn_hmac_ctx ctx;
    ASSERT_EQ(vorn_hmac_init(&ctx, b, 1024, key.data(), key.size()), VORN_OK);
    ASSERT_EQ(vorn_hmac_update(&ctx, message.data(), message.size()), VORN_OK);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&ctx);
    // The message waits in the inner half's buffer: the probe can see it.
    EXPECT_TRUE(holdsRunOf(bytes, sizeof ctx, message));
    Bytes mac(128);
    ASSERT_EQ(vorn_hmac_final(&ctx, mac.data()), VORN_OK);
    for (const Bytes *secret : std::initializer_list<const Bytes *>{
             &key, &k0, &ipadded, &opadded, &message})
      EXPECT_FALSE(holdsRunOf(bytes, sizeof ctx, *secret));
  }
}

#if VORN_COUNTS_ALLOCATIONS
TEST(HmacKey, AllocatesNothing) {
  const vorn_backend *b = anyBackend();
  ASSERT_NE(b, nullptr);
  const Bytes key(300, 0x11), message(5000, 0x22);
  Bytes mac(128);
  int status = VORN_OK;
  const int allocations = allocationsDuring([&] {
    status |= vorn_hmac(b, 1024, key.data(), key.size(), message.data(),
                        message.size(), mac.data());
    vorn_hmac_ctx ctx;
    status |= vorn_hmac_init(&ctx, b, 768, key.data(), 10);
    status |= vorn_hmac_update(&ctx, message.data(), message.size());
    status |= vorn_hmac_final(&ctx, mac.data());
  });
  EXPECT_EQ(status, VORN_OK);
  EXPECT_EQ(allocations, 0);
}
#endif

}  // namespace
}  // namespace vorn::test
