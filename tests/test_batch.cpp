// Many messages at once through libvorn: vorn_hash_many against vorn_hash of
// each message, for every algorithm of the family on every backend that
// computes it, over a table of batch shapes; messages that end right before
// an unreadable page; and the errors, which leave every digest unwritten.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "count_allocations.h"
#include "support.h"
#include "vorn/vorn.h"

namespace vorn::test {
namespace {

// ---- what is compared ------------------------------------------------------

// One algorithm of the family on one backend that computes it.
struct Subject {
  const vorn_algorithm *algorithm;
  const vorn_backend *backend;
  size_t digestBytes() const { return algorithm->digest_bits / 8; }
  size_t rate() const { return algorithm->block_size; }
};

// Every algorithm of libvorn's table with every backend that computes it and
// runs here.
std::vector<Subject> subjects() {
  std::vector<Subject> out;
  for (size_t a = 0; a < vorn_algorithm_count(); ++a) {
    const vorn_algorithm *alg = vorn_algorithm_at(a);
    for (size_t i = 0; i < vorn_backend_count(); ++i) {
      vorn_backend_info info;
      const vorn_backend *b = nullptr;
      if (vorn_backend_describe(i, &info) != VORN_OK ||
          info.width != alg->width || info.step != alg->step ||
          vorn_backend_open(info.width, info.step, info.name, &b) != VORN_OK)
        continue;
      out.push_back({alg, b});
    }
  }
  return out;
}

std::string describe(const Subject &s) {
  return std::string(s.algorithm->name) + " on " +
         vorn_backend_name(s.backend);
}

// A batch hasher under test, with vorn_hash_many's arguments.
using ManyHash = std::function<int(const Subject &, size_t count,
                                   const void *const *messages,
                                   const size_t *lengths,
                                   unsigned char *digests)>;

// The reference: vorn_hash of each message alone.
std::vector<unsigned char> oneByOne(const Subject &s, size_t count,
                                    const void *const *messages,
                                    const size_t *lengths) {
  std::vector<unsigned char> out(count * s.digestBytes());
  for (size_t i = 0; i < count; ++i)
    EXPECT_EQ(vorn_hash(s.backend, s.algorithm->digest_bits, messages[i],
                        8 * uint64_t{lengths[i]},
                        out.data() + i * s.digestBytes()),
              VORN_OK);
  return out;
}

// ---- batch shapes ------------------------------------------------------------

// The message lengths of a batch, given the rate R of the algorithm.
struct Shape {
  std::string name;
  std::function<std::vector<size_t>(size_t R)> lengths;
  bool sameStart = false;  // every message starts at the same byte
};

std::vector<Shape> shapes() {
  std::vector<Shape> out;
  for (size_t n = 1; n <= 17; ++n)
    out.push_back({std::to_string(n) + " messages",
                   [n](size_t R) {
                     std::vector<size_t> v;
                     for (size_t i = 0; i < n; ++i)
                       v.push_back((i * 29 + 7 * n) % (3 * R + 2));
                     return v;
                   }});
  out.push_back({"on and around block edges", [](size_t R) {
                   return std::vector<size_t>{R - 1, R,     R + 1, 2 * R - 1,
                                              2 * R, 1,     R - 8, 3 * R,
                                              R - 2, 2 * R + 1};
                 }});
  out.push_back({"only empty messages",
                 [](size_t) { return std::vector<size_t>(9, 0); }});
  out.push_back({"empty messages among others", [](size_t R) {
                   return std::vector<size_t>{0, R, 0, 0, 5, 0, 2 * R, 0};
                 }});
  out.push_back({"one long message among short ones", [](size_t R) {
                   return std::vector<size_t>{3, 1, 70 * R + 9, 0, R,
                                              R - 1, 2, 17, 40};
                 }});
  out.push_back({"every lane finishing at a different time", [](size_t R) {
                   std::vector<size_t> v;
                   for (size_t i = 0; i < 8; ++i) v.push_back(i * R + 3 * i);
                   for (size_t i = 0; i < 9; ++i) v.push_back((8 - i) * R + i);
                   return v;
                 }});
  out.push_back({"the same buffer passed more than once",
                 [](size_t R) {
                   return std::vector<size_t>{2 * R + 3, 2 * R + 3, 5,
                                              2 * R + 3, 0, 5};
                 },
                 true});
  return out;
}

// Runs every shape on every subject through `hash`, against vorn_hash of
// each message; the digests land between canaries.
void expectEveryShapeMatches(const ManyHash &hash) {
  std::mt19937_64 rng(0xba7c4);
  const auto pool = randomBytes(rng, 71 * 120 + 64);
  for (const Subject &s : subjects()) {
    for (const Shape &shape : shapes()) {
      const std::vector<size_t> lengths = shape.lengths(s.rate());
      std::vector<const void *> messages;
      for (size_t i = 0; i < lengths.size(); ++i)
        messages.push_back(pool.data() + (shape.sameStart ? 0 : 1 + i % 50));
      const auto expected =
          oneByOne(s, lengths.size(), messages.data(), lengths.data());
      Guarded digests(static_cast<unsigned>(expected.size()), 3);
      ASSERT_EQ(hash(s, lengths.size(), messages.data(), lengths.data(),
                     digests.data()),
                VORN_OK)
          << describe(s) << ", " << shape.name << ": " << vorn_last_error();
      ASSERT_EQ(hex(digests.bytes()), hex(expected))
          << describe(s) << ", " << shape.name << ", " << lengths.size()
          << " messages";
      ASSERT_TRUE(digests.canariesIntact()) << describe(s) << ", " << shape.name;
    }
  }
}

// Each message ends right before an unreadable page, and so does the digest
// array: a read or a write past either faults.
void expectFencedMessagesMatch(const ManyHash &hash) {
  std::mt19937_64 rng(0xfe7ce);
  for (const Subject &s : subjects()) {
    const size_t R = s.rate();
    const std::vector<size_t> lengths = {0, 1, R - 1, R, R + 1, 3 * R,
                                         2 * R - 5, 7, 31 * R + 1};
    std::vector<std::unique_ptr<FencedPage>> pages;
    std::vector<const void *> messages;
    for (size_t n : lengths) {
      pages.push_back(std::make_unique<FencedPage>());
      ASSERT_TRUE(pages.back()->ok());
      ASSERT_LE(n, pages.back()->size());
      messages.push_back(pages.back()->atEnd(randomBytes(rng, n)));
    }
    const auto expected =
        oneByOne(s, lengths.size(), messages.data(), lengths.data());
    FencedPage out;
    ASSERT_TRUE(out.ok());
    unsigned char *digests =
        out.atEnd(std::vector<unsigned char>(expected.size(), 0));
    ASSERT_EQ(hash(s, lengths.size(), messages.data(), lengths.data(),
                   digests),
              VORN_OK)
        << describe(s) << ": " << vorn_last_error();
    EXPECT_EQ(hex(digests, expected.size()), hex(expected)) << describe(s);
  }
}

// ---- vorn_hash_many ----------------------------------------------------------

int hashMany(const Subject &s, size_t count, const void *const *messages,
             const size_t *lengths, unsigned char *digests) {
  return vorn_hash_many(s.backend, s.algorithm->digest_bits, count, messages,
                        lengths, digests);
}

TEST(HashMany, EveryShapeEqualsOneByOne) {
  ASSERT_FALSE(subjects().empty());
  expectEveryShapeMatches(hashMany);
}

TEST(HashMany, ReadsAndWritesNothingPastTheBuffers) {
  expectFencedMessagesMatch(hashMany);
}

TEST(HashMany, CountZeroTouchesNothing) {
  const vorn_backend *b = subjects().front().backend;
  EXPECT_EQ(vorn_hash_many(b, 512, 0, nullptr, nullptr, nullptr), VORN_OK);
  EXPECT_STREQ(vorn_last_error(), "");
}

// Every rejected call names what is wrong and writes no digest, even when
// the fault is in the last message.
TEST(HashMany, ErrorsWriteNothing) {
  const Subject s = subjects().front();
  unsigned char a[3] = {1, 2, 3};
  const void *messages[] = {a, a, a, nullptr};
  const size_t lengths[] = {3, 0, 2, 0};
  const void *withNull[] = {a, a, a, nullptr};
  const size_t nullTooLong[] = {3, 0, 2, 1};
  const size_t tooLong[] = {3, SIZE_MAX, 2, 0};
  struct Case {
    const char *what;
    const vorn_backend *backend;
    int bits;
    size_t count;
    const void *const *messages;
    const size_t *lengths;
    bool digests;
    const char *error;  // a part of vorn_last_error()
  };
  const Case cases[] = {
      {"null backend", nullptr, 512, 4, messages, lengths, true, "backend"},
      {"digest length 0", s.backend, 0, 4, messages, lengths, true, "0 bits"},
      {"digest length 256", s.backend, 256, 4, messages, lengths, true, "256"},
      {"digest length 513", s.backend, 513, 4, messages, lengths, true, "513"},
      {"null message array", s.backend, 512, 4, nullptr, lengths, true,
       "message array"},
      {"null length array", s.backend, 512, 4, messages, nullptr, true,
       "length array"},
      {"null digest array", s.backend, 512, 4, messages, lengths, false,
       "digest array"},
      {"null last message with a length", s.backend, 512, 4, withNull,
       nullTooLong, true, "message 3"},
      {"a length no bit count can hold", s.backend, 512, 4, messages, tooLong,
       true, "message 1"},
      {"more digests than memory", s.backend, 1024, SIZE_MAX / 64, messages,
       lengths, true, "memory"},
  };
  for (const Case &c : cases) {
    Guarded digests(4 * 128, 0);
    EXPECT_EQ(vorn_hash_many(c.backend, c.bits, c.count, c.messages, c.lengths,
                             c.digests ? digests.data() : nullptr),
              VORN_ERR_ARGUMENT)
        << c.what;
    EXPECT_NE(std::string(vorn_last_error()).find(c.error), std::string::npos)
        << c.what << ": " << vorn_last_error();
    EXPECT_EQ(digests.bytes(),
              std::vector<unsigned char>(4 * 128, Guarded::kFill))
        << c.what;
  }
  // A null message of length 0 is the empty message.
  Guarded digests(4 * 64, 0);
  ASSERT_EQ(vorn_hash_many(s.backend, 512, 4, messages, lengths,
                           digests.data()),
            VORN_OK);
  EXPECT_EQ(hex(digests.bytes()),
            hex(oneByOne(s, 4, messages, lengths)));
}

#if VORN_COUNTS_ALLOCATIONS
TEST(HashMany, AllocatesNothing) {
  std::vector<unsigned char> message(5000, 0x3c), digests(17 * 128);
  std::vector<const void *> messages(17, message.data());
  std::vector<size_t> lengths;
  for (size_t i = 0; i < 17; ++i) lengths.push_back(i * 271);
  for (const Subject &s : subjects()) {
    int status = VORN_OK;
    EXPECT_EQ(allocationsDuring([&] {
                status = hashMany(s, 17, messages.data(), lengths.data(),
                                  digests.data());
              }),
              0)
        << describe(s);
    EXPECT_EQ(status, VORN_OK);
  }
}
#endif

}  // namespace
}  // namespace vorn::test
