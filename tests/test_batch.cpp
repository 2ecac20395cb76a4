// Many messages at once through libvorn: vorn_hash_many and the multi-buffer
// manager against vorn_hash of each message, for every algorithm on every
// backend that computes it, over a table of batch shapes; the same for the
// scheduler on every mix of stand-in kernels that check their contracts and
// record which ran, and the kernels it picks by the number of streams (every
// count, lanes dropping from eight to one, a straggler, a stream starting
// while others are mid-message); the reference engine against the
// step-by-step model; messages that end right before an unreadable page;
// and the errors, which change nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "count_allocations.h"
#include "library_table.h"
#include "library_engine.h"
#include "model.h"
#include "support.h"
#include "libvorn/batch.h"
#include "libvorn/lanes.h"
#include "vorn/vorn.h"
#include "vorn/vorn.hpp"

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
void expectEveryShapeMatches(const ManyHash &hash,
                             const std::vector<Subject> &of = subjects()) {
  std::mt19937_64 rng(0xba7c4);
  const auto pool = randomBytes(rng, 71 * 120 + 64);
  for (const Subject &s : of) {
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
void expectFencedMessagesMatch(const ManyHash &hash,
                               const std::vector<Subject> &of = subjects()) {
  std::mt19937_64 rng(0xfe7ce);
  for (const Subject &s : of) {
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

// ---- the multi-buffer manager -----------------------------------------------

// The manager's entry points: libvorn's exported ones, or the core's on an
// engine the test builds (with or without stand-in kernels).
struct ManagerCalls {
  std::function<int(vorn_mb &, const Subject &)> init;
  std::function<int(vorn_mb &, vorn_mb_job &, vorn_mb_job *&)> submit;
  std::function<int(vorn_mb &, vorn_mb_job *&)> flush;
};

const ManagerCalls kExported = {
    [](vorn_mb &mb, const Subject &s) {
      return vorn_mb_init(&mb, s.backend, s.algorithm->digest_bits);
    },
    [](vorn_mb &mb, vorn_mb_job &job, vorn_mb_job *&done) {
      return vorn_mb_submit(&mb, &job, &done);
    },
    [](vorn_mb &mb, vorn_mb_job *&done) { return vorn_mb_flush(&mb, &done); },
};

// Hashes every message as one stream, all streams started at once and each
// piece submitted as soon as the stream's job is back. Checks the job
// accounting on the way: every job handed back is one that was submitted,
// once, and the manager holds exactly the jobs not yet handed back.
int hashStreams(const ManagerCalls &calls, const Subject &s, size_t count,
                const void *const *messages, const size_t *lengths,
                unsigned char *digests, bool wholeMessages) {
  struct Stream {
    size_t index = 0;
    std::vector<size_t> pieces;
    size_t next = 0, offset = 0;
    bool inManager = false;
    vorn_mb_job job{};
  };
  std::mt19937_64 rng(count * 131 + lengths[0]);
  std::vector<Stream> streams(count);  // never moves: jobs point into it
  std::deque<Stream *> waiting;
  for (size_t i = 0; i < count; ++i) {
    streams[i].pieces = wholeMessages
                            ? std::vector<size_t>{lengths[i]}
                            : randomPieces(rng, lengths[i], s.rate());
    streams[i].index = i;
    streams[i].job.user = &streams[i];
    waiting.push_back(&streams[i]);
  }
  vorn_mb mb;
  int status = calls.init(mb, s);
  if (status != VORN_OK) return status;
  size_t outstanding = 0;
  auto handBack = [&](vorn_mb_job *job) {
    Stream &st = *static_cast<Stream *>(job->user);
    EXPECT_EQ(job, &st.job);
    EXPECT_TRUE(st.inManager) << "a job came back twice";
    st.inManager = false;
    --outstanding;
    if (st.next < st.pieces.size()) waiting.push_back(&st);
  };
  while (!waiting.empty() || outstanding != 0) {
    vorn_mb_job *done = nullptr;
    if (waiting.empty()) {
      if ((status = calls.flush(mb, done)) != VORN_OK) return status;
      EXPECT_NE(done, nullptr) << outstanding << " jobs held but none flushed";
      if (done == nullptr) return VORN_ERR_STATE;
    } else {
      Stream &st = *waiting.front();
      waiting.pop_front();
      const size_t i = st.index;
      const size_t len = st.pieces[st.next];
      st.job.data = static_cast<const unsigned char *>(messages[i]) + st.offset;
      st.job.len = len;
      st.job.flags = (st.next == 0 ? VORN_MB_FIRST : 0) |
                     (st.next + 1 == st.pieces.size() ? VORN_MB_LAST : 0);
      st.job.digest = st.job.flags & VORN_MB_LAST
                          ? digests + i * s.digestBytes()
                          : nullptr;
      if ((status = calls.submit(mb, st.job, done)) != VORN_OK) return status;
      st.inManager = true;
      ++outstanding;
      ++st.next;
      st.offset += len;
    }
    if (done != nullptr) handBack(done);
    EXPECT_EQ(vorn_mb_jobs(&mb), outstanding);
    EXPECT_LE(outstanding, 8u);
  }
  vorn_mb_job *none = reinterpret_cast<vorn_mb_job *>(1);
  EXPECT_EQ(calls.flush(mb, none), VORN_OK);
  EXPECT_EQ(none, nullptr);
  return VORN_OK;
}

ManyHash streamsThrough(const ManagerCalls &calls, bool wholeMessages) {
  return [&calls, wholeMessages](const Subject &s, size_t count,
                                 const void *const *messages,
                                 const size_t *lengths,
                                 unsigned char *digests) {
    return hashStreams(calls, s, count, messages, lengths, digests,
                       wholeMessages);
  };
}

TEST(MultiBuffer, WholeMessagesEqualOneByOne) {
  expectEveryShapeMatches(streamsThrough(kExported, true));
}

TEST(MultiBuffer, StreamsInPiecesEqualOneByOne) {
  expectEveryShapeMatches(streamsThrough(kExported, false));
}

TEST(MultiBuffer, ReadsAndWritesNothingPastTheBuffers) {
  expectFencedMessagesMatch(streamsThrough(kExported, false));
}

// Misuse is refused with a reason and changes nothing: the job is not taken,
// the manager holds what it held, and every stream still ends with the
// digest of exactly its own bytes.
class MultiBufferMisuse : public ::testing::Test {
 protected:
  void SetUp() override {
    s_ = subjects().front();
    ASSERT_EQ(vorn_mb_init(&mb_, s_.backend, s_.algorithm->digest_bits),
              VORN_OK);
    std::mt19937_64 rng(3);
    message_ = randomBytes(rng, 5 * s_.rate() + 3);
  }
  // Submits and expects a refusal that names `reason`.
  void expectRefused(vorn_mb_job &job, int status, const char *reason) {
    const size_t held = vorn_mb_jobs(&mb_);
    vorn_mb_job *done = &job;
    EXPECT_EQ(vorn_mb_submit(&mb_, &job, &done), status) << reason;
    EXPECT_EQ(done, nullptr);
    EXPECT_NE(std::string(vorn_last_error()).find(reason), std::string::npos)
        << vorn_last_error();
    EXPECT_EQ(vorn_mb_jobs(&mb_), held);
  }
  void piece(vorn_mb_job &job, size_t from, size_t to, unsigned flags,
             unsigned char *digest = nullptr) {
    job.data = message_.data() + from;
    job.len = to - from;
    job.flags = flags;
    job.digest = digest;
  }
  std::vector<unsigned char> expected(size_t n) {
    std::vector<unsigned char> d(s_.digestBytes());
    EXPECT_EQ(vorn_hash(s_.backend, s_.algorithm->digest_bits, message_.data(),
                        8 * n, d.data()),
              VORN_OK);
    return d;
  }
  // Flushes until the manager is empty; returns the jobs in order.
  std::vector<vorn_mb_job *> drain() {
    std::vector<vorn_mb_job *> out;
    vorn_mb_job *done = nullptr;
    while (vorn_mb_flush(&mb_, &done) == VORN_OK && done != nullptr)
      out.push_back(done);
    return out;
  }
  Subject s_{};
  vorn_mb mb_;
  std::vector<unsigned char> message_;
};

TEST_F(MultiBufferMisuse, ArgumentsAreChecked) {
  vorn_mb_job job{};
  std::vector<unsigned char> digest(s_.digestBytes());
  vorn_mb_job *done = nullptr;
  EXPECT_EQ(vorn_mb_submit(nullptr, &job, &done), VORN_ERR_ARGUMENT);
  EXPECT_EQ(vorn_mb_submit(&mb_, nullptr, &done), VORN_ERR_ARGUMENT);
  piece(job, 0, 1, VORN_MB_FIRST);
  EXPECT_EQ(vorn_mb_submit(&mb_, &job, nullptr), VORN_ERR_ARGUMENT);
  EXPECT_EQ(vorn_mb_flush(&mb_, nullptr), VORN_ERR_ARGUMENT);
  piece(job, 0, 1, VORN_MB_FIRST | 4);
  expectRefused(job, VORN_ERR_ARGUMENT, "flags");
  piece(job, 0, 1, VORN_MB_FIRST);
  job.data = nullptr;
  expectRefused(job, VORN_ERR_ARGUMENT, "null data");
  piece(job, 0, 1, VORN_MB_FIRST | VORN_MB_LAST);
  expectRefused(job, VORN_ERR_ARGUMENT, "digest buffer");
  for (int bits : {0, 256, 513})
    EXPECT_EQ(vorn_mb_init(&mb_, s_.backend, bits), VORN_ERR_ARGUMENT);
  EXPECT_EQ(vorn_mb_init(&mb_, nullptr, 512), VORN_ERR_ARGUMENT);
  EXPECT_EQ(vorn_mb_init(nullptr, s_.backend, 512), VORN_ERR_ARGUMENT);
  vorn_mb fresh;
  memset(&fresh, 0, sizeof fresh);
  piece(job, 0, 1, VORN_MB_FIRST);
  EXPECT_EQ(vorn_mb_submit(&fresh, &job, &done), VORN_ERR_STATE);
  EXPECT_EQ(vorn_mb_flush(&fresh, &done), VORN_ERR_STATE);
  EXPECT_EQ(vorn_mb_jobs(&fresh), 0u);
  EXPECT_EQ(vorn_mb_jobs(nullptr), 0u);
  EXPECT_EQ(vorn_mb_job_cancel(nullptr), VORN_ERR_ARGUMENT);
  // The rejected calls left the job fit to start a stream.
  piece(job, 0, message_.size(), VORN_MB_FIRST | VORN_MB_LAST, digest.data());
  ASSERT_EQ(vorn_mb_submit(&mb_, &job, &done), VORN_OK);
  EXPECT_EQ(drain().size() + (done != nullptr), 1u);
  EXPECT_EQ(hex(digest), hex(expected(message_.size())));
}

// A job in the manager cannot be submitted again or cancelled; it comes back
// once, and its stream goes on.
TEST_F(MultiBufferMisuse, AJobInTheManagerIsNotTakenTwice) {
  const size_t R = s_.rate();
  vorn_mb_job job{};
  std::vector<unsigned char> digest(s_.digestBytes());
  vorn_mb_job *done = nullptr;
  piece(job, 0, 3 * R + 1, VORN_MB_FIRST);  // whole blocks: it takes a lane
  ASSERT_EQ(vorn_mb_submit(&mb_, &job, &done), VORN_OK);
  ASSERT_EQ(done, nullptr);
  expectRefused(job, VORN_ERR_STATE, "not been handed back");
  EXPECT_EQ(vorn_mb_job_cancel(&job), VORN_ERR_STATE);
  vorn_mb other;
  ASSERT_EQ(vorn_mb_init(&other, s_.backend, s_.algorithm->digest_bits),
            VORN_OK);
  EXPECT_EQ(vorn_mb_submit(&other, &job, &done), VORN_ERR_STATE);
  EXPECT_EQ(vorn_mb_jobs(&other), 0u);
  ASSERT_EQ(drain(), std::vector<vorn_mb_job *>{&job});
  piece(job, 3 * R + 1, message_.size(), VORN_MB_LAST, digest.data());
  ASSERT_EQ(vorn_mb_submit(&mb_, &job, &done), VORN_OK);
  EXPECT_EQ(drain().size() + (done != nullptr), 1u);
  EXPECT_EQ(hex(digest), hex(expected(message_.size())));
}

// A stream starts once and ends once: no piece without a stream, no second
// start while it is open, nothing after its end; cancel abandons it.
TEST_F(MultiBufferMisuse, StreamsStartAndEndOnce) {
  vorn_mb_job job{};
  std::vector<unsigned char> digest(s_.digestBytes());
  vorn_mb_job *done = nullptr;
  piece(job, 0, 2, 0);
  expectRefused(job, VORN_ERR_STATE, "no open stream");
  piece(job, 0, 2, VORN_MB_FIRST);
  ASSERT_EQ(vorn_mb_submit(&mb_, &job, &done), VORN_OK);
  if (done == nullptr) ASSERT_EQ(drain().size(), 1u);
  piece(job, 0, 1, VORN_MB_FIRST);
  expectRefused(job, VORN_ERR_STATE, "still open");
  // The refused start did not reset the stream: it goes on from byte 2.
  piece(job, 2, message_.size(), VORN_MB_LAST, digest.data());
  ASSERT_EQ(vorn_mb_submit(&mb_, &job, &done), VORN_OK);
  if (done == nullptr) ASSERT_EQ(drain().size(), 1u);
  EXPECT_EQ(hex(digest), hex(expected(message_.size())));
  // Ended: nothing more, and the digest stays as written.
  const auto written = digest;
  piece(job, 0, 1, VORN_MB_LAST, digest.data());
  expectRefused(job, VORN_ERR_STATE, "no open stream");
  EXPECT_EQ(digest, written);
  // Cancelled: the job starts afresh.
  piece(job, 0, 5, VORN_MB_FIRST);
  ASSERT_EQ(vorn_mb_submit(&mb_, &job, &done), VORN_OK);
  if (done == nullptr) ASSERT_EQ(drain().size(), 1u);
  EXPECT_EQ(vorn_mb_job_cancel(&job), VORN_OK);
  piece(job, 0, 7, VORN_MB_LAST, digest.data());
  expectRefused(job, VORN_ERR_STATE, "no open stream");
  piece(job, 0, 7, VORN_MB_FIRST | VORN_MB_LAST, digest.data());
  ASSERT_EQ(vorn_mb_submit(&mb_, &job, &done), VORN_OK);
  if (done == nullptr) ASSERT_EQ(drain().size(), 1u);
  EXPECT_EQ(hex(digest), hex(expected(7)));
}

// A stream continues only where its algorithm and backend are the same.
TEST_F(MultiBufferMisuse, StreamsStayWithTheirAlgorithm) {
  vorn_mb_job job{};
  std::vector<unsigned char> digest(s_.digestBytes());
  vorn_mb_job *done = nullptr;
  piece(job, 0, 10, VORN_MB_FIRST);
  ASSERT_EQ(vorn_mb_submit(&mb_, &job, &done), VORN_OK);
  if (done == nullptr) ASSERT_EQ(drain().size(), 1u);
  vorn_mb other;
  ASSERT_EQ(vorn_mb_init(&other, s_.backend, 1024), VORN_OK);
  piece(job, 10, message_.size(), VORN_MB_LAST, digest.data());
  EXPECT_EQ(vorn_mb_submit(&other, &job, &done), VORN_ERR_ARGUMENT);
  EXPECT_NE(std::string(vorn_last_error()).find("another backend"),
            std::string::npos);
  // Another manager of the same backend and digest length takes it on.
  ASSERT_EQ(vorn_mb_init(&other, s_.backend, s_.algorithm->digest_bits),
            VORN_OK);
  ASSERT_EQ(vorn_mb_submit(&other, &job, &done), VORN_OK);
  while (done == nullptr && vorn_mb_jobs(&other) != 0)
    ASSERT_EQ(vorn_mb_flush(&other, &done), VORN_OK);
  EXPECT_EQ(done, &job);
  EXPECT_EQ(hex(digest), hex(expected(message_.size())));
}

// ---- C++ -----------------------------------------------------------------------

TEST(BatchCxx, WrappersHashAbc) {
  vorn::Backend backend;
  ASSERT_TRUE(vorn::Backend::open({1280, vorn::Step::EDMC}, backend))
      << vorn::lastError();
  const char *abc = "abc";
  const void *messages[] = {abc, abc + 1};
  const size_t lengths[] = {3, 2};
  std::vector<unsigned char> digests(2 * 64);
  ASSERT_TRUE(backend.hashMany(512, 2, messages, lengths, digests));
  EXPECT_EQ(hex(digests.data(), 16), "533f2ce9544f383b7868579c0d65401f");
  std::vector<unsigned char> tooShort(2 * 64 - 1);
  EXPECT_FALSE(backend.hashMany(512, 2, messages, lengths, tooShort));

  vorn::MultiBuffer mb;
  ASSERT_TRUE(mb.init(backend, 512));
  vorn_mb_job job{};
  std::vector<unsigned char> streamed(64);
  job.data = abc;
  job.len = 1;
  job.flags = VORN_MB_FIRST;
  vorn_mb_job *done = nullptr;
  ASSERT_TRUE(mb.submit(job, done));
  while (done == nullptr && mb.jobs() != 0) ASSERT_TRUE(mb.flush(done));
  ASSERT_EQ(done, &job);
  job.data = abc + 1;
  job.len = 2;
  job.flags = VORN_MB_LAST;
  job.digest = streamed.data();
  ASSERT_TRUE(mb.submit(job, done));
  while (done == nullptr && mb.jobs() != 0) ASSERT_TRUE(mb.flush(done));
  EXPECT_EQ(hex(streamed), hex(digests.data(), 64));
}

// ---- the scheduler -------------------------------------------------------------

// The Engine of a subject's library, loaded by the test table, with
// stand-ins for the kernels batch hashing may take: each checks its call
// against the kernel's contract, records it, and computes it through the
// library's state interface. Which stand-ins the engine has, and the FROM of
// its lane kernels, are the test's choice; with none, every stream goes
// through the state interface.
struct KernelCall {
  enum Kind { kOne, kPair, kLanes, kPermute, kLanesPermute };
  Kind kind;
  unsigned streams;  // the lane mask of a lane kernel, else 1 or 2
  uint64_t nblocks;
  bool operator==(const KernelCall &) const = default;
};
std::vector<KernelCall> gCalls;
const lib::Engine *gUnderneath;  // the engine the stand-ins compute with

std::string show(const std::vector<KernelCall> &calls) {
  static const char *const kName[] = {"x1", "x2", "x8", "p12", "x8-p12"};
  std::string out;
  for (const KernelCall &c : calls) {
    out += std::string(out.empty() ? "" : " ") + kName[c.kind];
    if (c.kind == KernelCall::kLanes || c.kind == KernelCall::kLanesPermute) {
      char mask[8];
      std::snprintf(mask, sizeof mask, "(%02x)", c.streams);
      out += mask;
    }
    if (c.nblocks != 0) out += ":" + std::to_string(c.nblocks);
  }
  return out;
}

void checkCall(const uint64_t *states, unsigned lanes) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(states) % 64, 0u);
  EXPECT_NE(lanes, 0u);
  EXPECT_EQ(lanes & ~lib::kAllLanes, 0u);
}

template <unsigned kSlot>  // the rate is 8 * kSlot
void standInAbsorb(uint64_t *states, const unsigned char *const *messages,
                   uint64_t nblocks, unsigned lanes) {
  checkCall(states, lanes);
  EXPECT_NE(nblocks, 0u);
  for (unsigned j = 0; j < lib::kLanes; ++j)
    if (lanes >> j & 1) EXPECT_NE(messages[j], nullptr);
  gCalls.push_back({KernelCall::kLanes, lanes, nblocks});
  lib::referenceAbsorb(*gUnderneath, 8 * kSlot,
                       *reinterpret_cast<lib::LaneStates *>(states), messages,
                       nblocks, lanes);
}

void standInPermute(uint64_t *states, unsigned lanes) {
  checkCall(states, lanes);
  gCalls.push_back({KernelCall::kLanesPermute, lanes, 0});
  lib::referencePermute12(*gUnderneath,
                          *reinterpret_cast<lib::LaneStates *>(states), lanes);
}

template <size_t... kSlots>
lib::LaneKernels standInLanes(std::index_sequence<kSlots...>) {
  return {{standInAbsorb<kSlots>...}, standInPermute, 0};
}

// n block steps of one state through the state interface.
void blockSteps(unsigned digestIndex, void *state, const unsigned char *blocks,
                uint64_t n) {
  const lib::Engine &e = *gUnderneath;
  const unsigned rate = sponge::rateBytes(e.stateBytes, sponge::kDigestBits[digestIndex]);
  for (uint64_t i = 0; i < n; ++i, blocks += rate)
    sponge::absorbBlock(e, static_cast<unsigned char *>(state), blocks, e.stateBytes,
                        rate, false);
}

template <unsigned kDigestIndex>
void standInOne(void *state, const unsigned char *blocks, uint64_t nblocks) {
  EXPECT_NE(nblocks, 0u);
  gCalls.push_back({KernelCall::kOne, 1, nblocks});
  blockSteps(kDigestIndex, state, blocks, nblocks);
}

template <unsigned kDigestIndex>
void standInPair(void *state0, void *state1, const unsigned char *blocks0,
                 const unsigned char *blocks1, uint64_t nblocks) {
  EXPECT_NE(nblocks, 0u);
  const auto a = reinterpret_cast<uintptr_t>(state0), b = reinterpret_cast<uintptr_t>(state1);
  EXPECT_TRUE(a + gUnderneath->stateBytes <= b || b + gUnderneath->stateBytes <= a)
      << "the two states overlap";
  gCalls.push_back({KernelCall::kPair, 2, nblocks});
  blockSteps(kDigestIndex, state0, blocks0, nblocks);
  blockSteps(kDigestIndex, state1, blocks1, nblocks);
}

void standInPermute12(void *state) {
  gCalls.push_back({KernelCall::kPermute, 1, 0});
  gUnderneath->permute12(state);
}

// The stand-ins an engine has.
struct StandIns {
  bool one = false, pairs = false;
  unsigned lanesFrom = 0;  // 0: no lane kernels
  unsigned group = 0;      // lanes in a group (0: all eight)
  bool any() const { return one || pairs || lanesFrom != 0; }
  unsigned lanes() const { return group != 0 ? group : lib::kLanes; }
  std::string name() const {
    if (!any()) return "the state interface alone";
    std::string n = one ? "one-message kernels" : "no one-message kernels";
    if (pairs) n += ", two-message kernels";
    if (lanesFrom != 0) n += ", lane kernels from " + std::to_string(lanesFrom) + " streams";
    if (group != 0) n += " a group of " + std::to_string(group);
    return n;
  }
  auto operator<=>(const StandIns &) const = default;
};

// What the libraries could have: none, some or all of the kinds, and lane
// kernels that pay from one, three or eight streams, or from two in each
// group of four.
const StandIns kStandIns[] = {
    {}, {true, false, 0}, {true, true, 0}, {true, true, 3},
    {true, false, 1}, {false, true, 8}, {false, false, 2}, {true, false, 2, 4},
};

const lib::Engine &engineFor(const Subject &s, StandIns with = {}) {
  static std::map<std::pair<std::string, StandIns>, lib::Engine> engines;
  const std::string name = vorn_backend_name(s.backend);
  auto [it, fresh] = engines.try_emplace({name, with});
  lib::Engine &e = it->second;
  if (fresh) {
    e = engineOf(Library::open(libraryInfo(name)));
    if (with.one) e.fused[0] = standInOne<0>, e.fused[1] = standInOne<1>,
                  e.fused[2] = standInOne<2>;
    if (with.pairs) e.pairs[0] = standInPair<0>, e.pairs[1] = standInPair<1>,
                    e.pairs[2] = standInPair<2>;
    if (with.lanesFrom != 0) {
      e.lanes = standInLanes(std::make_index_sequence<std::size(lib::LaneKernels{}.absorb)>());
      e.lanes.from = with.lanesFrom;
      e.lanes.group = with.group;
    }
    if (with.any()) e.permute12 = standInPermute12;
  }
  if (with.any()) gUnderneath = &engineFor(s);
  return e;
}

// One subject per algorithm: the stand-ins compute through the state
// interface, so other libraries of the same algorithm add nothing.
std::vector<Subject> oneSubjectPerAlgorithm() {
  std::vector<Subject> out;
  for (const Subject &s : subjects())
    if (out.empty() || out.back().algorithm != s.algorithm) out.push_back(s);
  return out;
}

ManagerCalls coreCalls(StandIns with) {
  return {
      [with](vorn_mb &mb, const Subject &s) {
        lib::mbInit(mb, engineFor(s, with), s.algorithm->digest_bits);
        return VORN_OK;
      },
      [](vorn_mb &mb, vorn_mb_job &job, vorn_mb_job *&done) {
        const char *why = nullptr;
        return lib::mbSubmit(mb, job, done, why);
      },
      [](vorn_mb &mb, vorn_mb_job *&done) {
        const char *why = nullptr;
        return lib::mbFlush(mb, done, why);
      },
  };
}

ManyHash manyThrough(StandIns with) {
  return [with](const Subject &s, size_t count, const void *const *messages,
                const size_t *lengths, unsigned char *digests) {
    lib::hashMany(engineFor(s, with), s.algorithm->digest_bits, count, messages,
                  lengths, digests);
    return VORN_OK;
  };
}

// Every mix of kernels a library may have, every shape, whole messages and
// streams in pieces, against vorn_hash of each message.
TEST(Scheduler, EveryShapeEqualsOneByOneWithAnyKernels) {
  const std::vector<Subject> few = oneSubjectPerAlgorithm();
  for (const StandIns &with : kStandIns) {
    SCOPED_TRACE(with.name());
    const ManagerCalls calls = coreCalls(with);
    expectEveryShapeMatches(manyThrough(with), few);
    expectEveryShapeMatches(streamsThrough(calls, false), few);
    expectFencedMessagesMatch(manyThrough(with), few);
    expectFencedMessagesMatch(streamsThrough(calls, false), few);
  }
}

// The messages of `lengths` (bytes of one pattern) through vorn_hash_many's
// scheduler with the stand-ins `with`: the kernel calls, after checking the
// digests against vorn_hash of each message.
std::vector<KernelCall> callsOfMany(const Subject &s, StandIns with,
                                    const std::vector<size_t> &lengths) {
  size_t longest = 0;
  for (size_t n : lengths) longest = std::max(longest, n);
  const std::vector<unsigned char> message(longest, 0x5c);
  const std::vector<const void *> messages(lengths.size(), message.data());
  std::vector<unsigned char> digests(lengths.size() * s.digestBytes());
  const lib::Engine &e = engineFor(s, with);
  gCalls.clear();
  lib::hashMany(e, s.algorithm->digest_bits, lengths.size(), messages.data(),
                lengths.data(), digests.data());
  const std::vector<KernelCall> calls = gCalls;
  EXPECT_EQ(hex(digests), hex(oneByOne(s, lengths.size(), messages.data(), lengths.data())))
      << describe(s) << ", " << with.name();
  return calls;
}

// The calls that k streams in the first k slots, each with n blocks to
// absorb (or, with n = 0, the permutation), take by the rule of
// libvorn/schedule.h in the stand-ins' words: all of them in one lane call
// from FROM streams a group of lanes on, else pairs and the odd one alone
// where there are two-message kernels, else one at a time.
std::vector<KernelCall> callsFor(StandIns with, unsigned k, uint64_t n) {
  const unsigned all = (1u << k) - 1;
  const unsigned groups = (k + with.lanes() - 1) / with.lanes();
  if (with.lanesFrom != 0 && k >= with.lanesFrom * groups)
    return {{n != 0 ? KernelCall::kLanes : KernelCall::kLanesPermute, all, n}};
  std::vector<KernelCall> out;
  for (unsigned j = 0; j < k; ++j) {
    if (n == 0) out.push_back({KernelCall::kPermute, 1, 0});
    else if (with.pairs && j + 1 < k) out.push_back({KernelCall::kPair, 2, n}), ++j;
    else out.push_back({KernelCall::kOne, 1, n});
  }
  return out;
}

// k messages of the same length, for every k from 1 to 8: their whole
// blocks, their last blocks and every permutation of their squeeze take the
// kernels the rule picks for k streams.
TEST(Scheduler, EveryCountTakesTheKernelsOfTheRule) {
  for (const Subject &s : oneSubjectPerAlgorithm()) {
    if (s.algorithm->step != VORN_STEP_EDMC) continue;
    const size_t R = s.rate();
    for (const StandIns &with : kStandIns) {
      if (!with.one) continue;  // the state interface alone makes no calls
      for (unsigned k = 1; k <= lib::kLanes; ++k) {
        std::vector<KernelCall> expected = callsFor(with, k, 10);
        for (const KernelCall &c : callsFor(with, k, 1)) expected.push_back(c);
        for (size_t read = R; read < s.digestBytes(); read += R)
          for (const KernelCall &c : callsFor(with, k, 0)) expected.push_back(c);
        EXPECT_EQ(show(callsOfMany(s, with, std::vector<size_t>(k, 10 * R + 5))),
                  show(expected))
            << describe(s) << ", " << with.name() << ", " << k << " messages";
      }
    }
  }
}

// Messages that end one after another: the lane calls take every count of
// streams from eight down to FROM, never fewer, and the streams left then go
// two at a time (where there are two-message kernels) or one at a time.
TEST(Scheduler, LanesDropFromEightToOneAtEveryCount) {
  for (const Subject &s : oneSubjectPerAlgorithm()) {
    if (s.algorithm->step != VORN_STEP_EDMC) continue;
    const size_t R = s.rate();
    // Message i: 3i + 1 whole blocks and a few bytes.
    std::vector<size_t> lengths;
    for (size_t i = 0; i < lib::kLanes; ++i) lengths.push_back((3 * i + 1) * R + 2);
    for (unsigned from = 1; from <= lib::kLanes + 1; ++from) {
      for (bool pairs : {false, true}) {
        const StandIns with{true, pairs, from <= lib::kLanes ? from : 0};
        const auto calls = callsOfMany(s, with, lengths);
        SCOPED_TRACE(describe(s) + ", " + with.name() + ": " + show(calls));
        std::vector<unsigned> counts;  // streams per lane call, in order
        bool afterLanes = false, pairCalls = false;
        for (const KernelCall &c : calls) {
          if (c.kind == KernelCall::kLanes) {
            counts.push_back(static_cast<unsigned>(__builtin_popcount(c.streams)));
            EXPECT_FALSE(afterLanes) << "the lanes again after the streams left them";
          } else if (c.kind == KernelCall::kPair || c.kind == KernelCall::kOne) {
            afterLanes = !counts.empty();
            pairCalls |= c.kind == KernelCall::kPair;
          }
        }
        // From eight down to FROM, each count at least once, never fewer.
        std::vector<unsigned> wanted;
        for (unsigned k = lib::kLanes; k >= from && k >= 1; --k) wanted.push_back(k);
        counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
        EXPECT_EQ(counts, wanted);
        EXPECT_EQ(pairCalls, pairs && from > 2);
      }
    }
  }
}

// A long message among short ones shares the lanes while they last, then
// takes the rest of its blocks alone in one call: of the one-message kernel,
// or of the lane kernels if they pay even for one stream.
TEST(Scheduler, AStragglerLeavesTheLanes) {
  for (const Subject &s : oneSubjectPerAlgorithm()) {
    if (s.algorithm->step != VORN_STEP_EDMC) continue;
    const size_t R = s.rate();
    std::vector<size_t> lengths(lib::kLanes, 4 * R + 7);
    lengths[5] = 300 * R + 1;
    for (const StandIns &with : kStandIns) {
      if (!with.one) continue;
      const auto calls = callsOfMany(s, with, lengths);
      const auto alone = [&](const KernelCall &c) {
        return c.nblocks >= 295 && (with.lanesFrom == 1 ? c.kind == KernelCall::kLanes &&
                                                              c.streams == 1u << 5
                                                        : c.kind == KernelCall::kOne);
      };
      EXPECT_NE(std::find_if(calls.begin(), calls.end(), alone), calls.end())
          << describe(s) << ", " << with.name() << ": " << show(calls);
    }
  }
}

// Lane kernels that take groups of four: two streams left in one group stay
// in the lanes, two in different groups (which would cost what eight do) go
// alone.
TEST(Scheduler, StreamsInDifferentGroupsLeaveTheLanes) {
  const StandIns with{true, false, 2, 4};
  for (const Subject &s : oneSubjectPerAlgorithm()) {
    if (s.algorithm->step != VORN_STEP_EDMC) continue;
    const size_t R = s.rate();
    struct Case {
      unsigned a, b;  // the slots of the two long messages
      bool lanes;
    };
    for (const Case &c : {Case{4, 5, true}, Case{0, 3, true}, Case{0, 5, false},
                          Case{3, 4, false}}) {
      std::vector<size_t> lengths(lib::kLanes, 2 * R + 1);
      lengths[c.a] = lengths[c.b] = 60 * R + 5;
      const auto calls = callsOfMany(s, with, lengths);
      // The long messages' rest (57 blocks: three went with the short ones)
      // in one lane call for the two, or in one call each.
      const KernelCall together{KernelCall::kLanes, 1u << c.a | 1u << c.b, 57};
      const KernelCall alone{KernelCall::kOne, 1, 57};
      const auto n = std::count(calls.begin(), calls.end(), c.lanes ? together : alone);
      EXPECT_EQ(n, c.lanes ? 1 : 2) << describe(s) << ", slots " << c.a << " and " << c.b
                                    << ": " << show(calls);
    }
  }
}

// A stream that starts while seven others are in the lanes mid-message
// joins them; its state and theirs come out right.
TEST(Scheduler, StreamsThatStartMidwayJoinTheLanes) {
  const StandIns with{true, true, 3};
  const ManagerCalls calls = coreCalls(with);
  for (const Subject &s : oneSubjectPerAlgorithm()) {
    if (s.algorithm->step != VORN_STEP_EDMC) continue;
    const size_t R = s.rate();
    std::mt19937_64 rng(0x57a7);
    // The short one first; the others of different lengths, so that each
    // pass of the lanes ends the blocks of one at most.
    std::vector<std::vector<unsigned char>> message(lib::kLanes + 1);
    for (size_t i = 0; i < message.size(); ++i)
      message[i] = randomBytes(rng, i == 0 ? R + 3 : (40 + 3 * i) * R + i);
    std::vector<vorn_mb_job> jobs(message.size());
    std::vector<std::vector<unsigned char>> digest(message.size(),
                                                   std::vector<unsigned char>(s.digestBytes()));
    vorn_mb mb;
    ASSERT_EQ(calls.init(mb, s), VORN_OK);
    auto submit = [&](size_t i) {
      jobs[i] = {};
      jobs[i].data = message[i].data();
      jobs[i].len = message[i].size();
      jobs[i].flags = VORN_MB_FIRST | VORN_MB_LAST;
      jobs[i].digest = digest[i].data();
      vorn_mb_job *done = nullptr;
      EXPECT_EQ(calls.submit(mb, jobs[i], done), VORN_OK);
      return done;
    };
    gCalls.clear();
    // Eight streams: the short one ends first, the seven stay mid-message.
    for (size_t i = 0; i + 1 < lib::kLanes; ++i) EXPECT_EQ(submit(i), nullptr);
    EXPECT_EQ(submit(lib::kLanes - 1), &jobs[0]) << describe(s);
    // A ninth starts in the slot the short one left (slot 0) and fills the
    // manager: the next pass takes it into the lanes with the others.
    const size_t before = gCalls.size();
    submit(lib::kLanes);
    ASSERT_GT(gCalls.size(), before);
    EXPECT_EQ(gCalls[before].kind, KernelCall::kLanes) << show(gCalls);
    EXPECT_EQ(gCalls[before].streams & 1, 1u) << show(gCalls);
    for (vorn_mb_job *done = &jobs[0]; done != nullptr;)
      ASSERT_EQ(calls.flush(mb, done), VORN_OK);
    for (size_t i = 0; i < message.size(); ++i) {
      const size_t length = message[i].size();
      const void *m = message[i].data();
      EXPECT_EQ(hex(digest[i]), hex(oneByOne(s, 1, &m, &length))) << describe(s) << ", " << i;
    }
  }
}

// The reference engine against the step-by-step model: the streams of the
// lane mask take their blocks or the permutation, the others keep their
// words and their (null) message pointers are not read.
TEST(LanePath, ReferenceEngineFollowsTheContract) {
  std::mt19937_64 rng(0x1a4e);
  for (const Subject &s : subjects()) {
    const lib::Engine &e = engineFor(s);
    const Library &library = Library::open(libraryInfo(vorn_backend_name(s.backend)));
    const unsigned n = e.stateBytes, R = static_cast<unsigned>(s.rate());
    lib::LaneStates states;
    for (auto &w : states.words) w = rng();
    const lib::LaneStates before = states;
    std::vector<std::vector<unsigned char>> blocks(lib::kLanes);
    const unsigned char *messages[lib::kLanes] = {};
    const unsigned lanes = 0xa5;
    for (unsigned j = 0; j < lib::kLanes; ++j)
      if (lanes >> j & 1) {
        blocks[j] = randomBytes(rng, 3 * R);
        messages[j] = blocks[j].data();
      }
    lib::referenceAbsorb(e, R, states, messages, 3, lanes);
    lib::referencePermute12(e, states, 0x0f);
    for (unsigned j = 0; j < lib::kLanes; ++j) {
      std::vector<unsigned char> want(n), got(n);
      lib::loadLane(before, j, want.data(), n);
      for (unsigned b = 0; lanes >> j & 1 && b < 3; ++b)
        model::blockStep(library, want.data(), messages[j] + b * R, R);
      if (j < 4) model::permute(library.info.width, want.data(), 12);
      lib::loadLane(states, j, got.data(), n);
      EXPECT_EQ(hex(got), hex(want)) << describe(s) << ", stream " << j;
    }
    for (unsigned i = n / 8; i < lib::kMaxStateWords; ++i)
      for (unsigned j = 0; j < lib::kLanes; ++j)
        EXPECT_EQ(states.words[8 * i + j], before.words[8 * i + j])
            << "word past the state";
  }
}

// ---- the eight-lane kernels of the AVX-512 libraries -------------------------

// The first word where two sets of lane-sliced states differ, or "".
std::string firstDifference(const lib::LaneStates &got, const lib::LaneStates &want) {
  for (unsigned w = 0; w < std::size(got.words); ++w)
    if (got.words[w] != want.words[w])
      return "lane " + std::to_string(w / lib::kLanes) + " of stream " +
             std::to_string(w % lib::kLanes) + " differs";
  return "";
}

// The kernels called directly, against the reference engine on the portable
// library of the same width (code that shares nothing with them): every
// absorbing kernel and the permutation, lane masks from none to all,
// messages at odd addresses, streams outside the mask given a null pointer
// or one into an unreadable page.
class LaneKernels : public ::testing::TestWithParam<LibraryInfo> {
 protected:
  void SetUp() override { VORN_SKIP_UNLESS_RUNNABLE(GetParam()); }
  const Library &lib() { return Library::open(GetParam()); }
  const lib::Engine &portable() {
    static std::map<unsigned, lib::Engine> engines;
    const unsigned width = GetParam().width;
    auto [it, fresh] = engines.try_emplace(width);
    if (fresh)
      it->second = engineOf(Library::open(
          libraryInfo(width == 1280 ? "vorn1280_plain" : "vorn1536_plain")));
    return it->second;
  }
  lib::LaneStates randomStates(std::mt19937_64 &rng) {
    lib::LaneStates s;
    for (auto &w : s.words) w = rng();
    return s;
  }
};

TEST_P(LaneKernels, EveryKernelEqualsTheReferenceEngine) {
  const LibraryInfo &d = GetParam();
  std::mt19937_64 rng(0x8a4e5);
  FencedPage fence;
  ASSERT_TRUE(fence.ok());
  const unsigned char *unreadable = fence.atStart({}) - fence.size();
  std::vector<unsigned> masks = {0xff, 0x00, 0x01, 0x80, 0x5a, 0xa5, 0x7f, 0xfe};
  for (int i = 0; i < 4; ++i) masks.push_back(rng() & lib::kAllLanes);
  const auto permute = lib().fn<lib::LanePermuteKernel>(lanePermute12(d));
  const auto kernels = laneAbsorbKernels(d);
  ASSERT_EQ(kernels.size(), 3u);
  for (const AbsorbKernel &k : kernels) {
    const auto absorb = lib().fn<lib::LaneAbsorbKernel>(k.name);
    for (uint64_t nblocks : {0, 1, 2, 3, 4, 5}) {
      for (unsigned lanes : masks) {
        SCOPED_TRACE(k.name + ", lanes " + std::to_string(lanes) + ", " +
                     std::to_string(nblocks) + " blocks");
        lib::LaneStates got = randomStates(rng), want = got;
        std::vector<std::vector<unsigned char>> buffers(lib::kLanes);
        const unsigned char *messages[lib::kLanes];
        for (unsigned j = 0; j < lib::kLanes; ++j) {
          if (lanes >> j & 1) {
            buffers[j] = randomBytes(rng, nblocks * k.rate + 2 * j + 1);
            messages[j] = buffers[j].data() + 2 * j + 1;
          } else {
            messages[j] = j % 2 ? nullptr : unreadable;
          }
        }
        absorb(got.words, messages, nblocks, lanes);
        lib::referenceAbsorb(portable(), k.rate, want, messages, nblocks, lanes);
        ASSERT_EQ(firstDifference(got, want), "") << "after absorbing";
        const unsigned again = static_cast<unsigned>(rng()) & lib::kAllLanes;
        permute(got.words, again);
        lib::referencePermute12(portable(), want, again);
        ASSERT_EQ(firstDifference(got, want), "")
            << "after the permutation of lanes " << again;
      }
    }
  }
}

// Each stream's blocks end right before an unreadable page, and the streams
// outside the mask point into one: a read past a stream's blocks, or of a
// stream that takes no part, faults.
TEST_P(LaneKernels, ReadNothingPastAStreamsBlocks) {
  std::mt19937_64 rng(0x9a4d);
  std::vector<std::unique_ptr<FencedPage>> pages;
  for (unsigned j = 0; j < lib::kLanes; ++j) {
    pages.push_back(std::make_unique<FencedPage>());
    ASSERT_TRUE(pages.back()->ok());
  }
  const unsigned char *unreadable = pages[0]->atStart({}) - pages[0]->size();
  for (const AbsorbKernel &k : laneAbsorbKernels(GetParam())) {
    const auto absorb = lib().fn<lib::LaneAbsorbKernel>(k.name);
    for (uint64_t nblocks : {1, 3, 30}) {
      for (unsigned lanes : {0xffu, 0x96u, 0x01u}) {
        const unsigned char *messages[lib::kLanes];
        for (unsigned j = 0; j < lib::kLanes; ++j)
          messages[j] = lanes >> j & 1
                            ? pages[j]->atEnd(randomBytes(rng, nblocks * k.rate))
                            : unreadable;
        lib::LaneStates got = randomStates(rng), want = got;
        absorb(got.words, messages, nblocks, lanes);
        lib::referenceAbsorb(portable(), k.rate, want, messages, nblocks, lanes);
        EXPECT_EQ(firstDifference(got, want), "")
            << k.name << ", lanes " << lanes << ", " << nblocks << " blocks";
      }
    }
  }
}

// Every one of the 256 lane masks, for every absorbing kernel and the
// permutation: a kernel that splits the streams into groups decides from the
// mask which groups to compute and which streams to write back.
TEST_P(LaneKernels, EveryLaneMaskEqualsTheReferenceEngine) {
  const LibraryInfo &d = GetParam();
  std::mt19937_64 rng(0x3a5c);
  const auto permute = lib().fn<lib::LanePermuteKernel>(lanePermute12(d));
  for (const AbsorbKernel &k : laneAbsorbKernels(d)) {
    const auto absorb = lib().fn<lib::LaneAbsorbKernel>(k.name);
    const std::vector<unsigned char> blocks = randomBytes(rng, lib::kLanes * 2 * k.rate);
    for (unsigned lanes = 0; lanes <= lib::kAllLanes; ++lanes) {
      const unsigned char *messages[lib::kLanes];
      for (unsigned j = 0; j < lib::kLanes; ++j)
        messages[j] = lanes >> j & 1 ? blocks.data() + 2 * k.rate * j : nullptr;
      lib::LaneStates got = randomStates(rng), want = got;
      absorb(got.words, messages, 2, lanes);
      lib::referenceAbsorb(portable(), k.rate, want, messages, 2, lanes);
      permute(got.words, lanes);
      lib::referencePermute12(portable(), want, lanes);
      ASSERT_EQ(firstDifference(got, want), "") << k.name << ", lanes " << lanes;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(LibrariesWithLaneKernels, LaneKernels,
                         ::testing::ValuesIn(librariesWhere(
                             [](const LibraryInfo &d) {
                               return !laneAbsorbKernels(d).empty();
                             })),
                         LibraryName());

#if VORN_COUNTS_ALLOCATIONS
TEST(MultiBuffer, AllocatesNothing) {
  const Subject s = subjects().front();
  std::vector<unsigned char> message(3000, 0x3c), digest(64);
  vorn_mb mb;
  vorn_mb_job jobs[12] = {};
  int status = VORN_OK;
  EXPECT_EQ(allocationsDuring([&] {
              status |= vorn_mb_init(&mb, s.backend, 512);
              vorn_mb_job *done;
              for (vorn_mb_job &job : jobs) {
                job.data = message.data();
                job.len = message.size();
                job.flags = VORN_MB_FIRST | VORN_MB_LAST;
                job.digest = digest.data();
                status |= vorn_mb_submit(&mb, &job, &done);
              }
              do status |= vorn_mb_flush(&mb, &done);
              while (done != nullptr);
            }),
            0);
  EXPECT_EQ(status, VORN_OK);
}
#endif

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
