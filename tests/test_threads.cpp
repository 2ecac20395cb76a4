// Many threads hashing distinct messages at once, with every library, give the
// digests computed on one thread: nothing is shared between calls. And the
// same through libvorn, whose first loads of its backends are shared: many
// threads opening every backend for the first time at once, in a fresh
// process, then hashing one shot and streaming. The thread sanitizer preset
// runs these tests; there a missing lock shows as a race even when every
// digest comes out right.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "library_test.h"
#include "support.h"
#include "vorn/vorn.h"

namespace vorn::test {
namespace {

class Threads : public LibraryTest {};

TEST_P(Threads, ConcurrentDigestsEqualSingleThreaded) {
  const Library &lib = Library::open(GetParam());
  constexpr int kThreads = 8, kMessages = 48;
  std::mt19937_64 rng(0x5eed0007);
  std::vector<std::vector<unsigned char>> messages;
  std::vector<int> lengths;
  for (int i = 0; i < kMessages; ++i) {
    messages.push_back(randomBytes(rng, rng() % 1200));
    lengths.push_back(512 + 256 * (i % 3));
  }
  auto digestOf = [&](int i) {
    std::vector<unsigned char> d(lengths[i] / 8);
    const uint64_t bits = 8 * messages[i].size() - (i % 8 == 0 ? 0 : i % 8) *
                                                       !messages[i].empty();
    lib.cryptHash(lengths[i], messages[i].data(), bits, d.data());
    return d;
  };
  std::vector<std::vector<unsigned char>> expected;
  for (int i = 0; i < kMessages; ++i) expected.push_back(digestOf(i));

  std::vector<std::vector<std::vector<unsigned char>>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread walks the messages from its own starting point, many
      // times over, so that different messages run at once.
      for (int round = 0; round < 20; ++round)
        for (int k = 0; k < kMessages; ++k) {
          const int i = (k + t * 7) % kMessages;
          if (round == 0) got[t].resize(kMessages);
          got[t][i] = digestOf(i);
          if (got[t][i] != expected[i]) return;
        }
    });
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kMessages; ++i)
      ASSERT_EQ(hex(got[t][i]), hex(expected[i])) << "thread " << t << " message " << i;
}

VORN_INSTANTIATE_FOR_ALL(Threads);

// The library whose CryptHash defines an algorithm's digests; the test's own
// loader, not libvorn's.
const Library &referenceFor(const vorn_algorithm &a) {
  return Library::open(libraryInfo(a.width == 1536 ? "vorn1536_plain"
                                   : a.step == VORN_STEP_DM12
                                       ? "vorn1280_plain_dm12"
                                       : "vorn1280_plain"));
}

// Every test runs in a process of its own under ctest, so this is the first
// use of libvorn in the process: all threads wait at one gate, then each
// opens every backend by name and every algorithm's automatic choice, in an
// order of its own, and hashes with it at once.
TEST(LibvornThreads, FirstOpenAndHashFromManyThreadsAtOnce) {
  constexpr int kThreads = 16;
  std::mt19937_64 rng(0x5eed0018);
  const auto message = randomBytes(rng, 1000);
  const size_t algorithms = vorn_algorithm_count();
  ASSERT_GT(algorithms, 0u);
  // Digests expected per algorithm, for a message length per thread.
  auto lengthOf = [](int t) { return size_t{37} * t + 5; };
  std::vector<std::vector<std::string>> expected(algorithms);
  for (size_t i = 0; i < algorithms; ++i) {
    const vorn_algorithm &a = *vorn_algorithm_at(i);
    for (int t = 0; t < kThreads; ++t) {
      std::vector<unsigned char> d(a.digest_bits / 8);
      referenceFor(a).cryptHash(a.digest_bits, message.data(),
                                8 * lengthOf(t), d.data());
      expected[i].push_back(hex(d));
    }
  }
  // What each backend should answer is asked only after the join: asking
  // before would load the backends first.
  std::atomic<int> waiting{kThreads};
  std::vector<std::vector<int>> probes(kThreads);
  std::vector<std::vector<std::string>> oneShot(kThreads), streamed(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (waiting.load() != 0) std::this_thread::yield();
      const size_t backends = vorn_backend_count();
      probes[t].resize(backends);
      for (size_t k = 0; k < backends; ++k) {
        const size_t j = (k + t) % backends;
        vorn_backend_info info;
        vorn_backend_describe(j, &info);
        const vorn_backend *b = nullptr;
        probes[t][j] = vorn_backend_open(info.width, info.step, info.name, &b);
      }
      oneShot[t].resize(algorithms);
      streamed[t].resize(algorithms);
      for (size_t k = 0; k < algorithms; ++k) {
        const size_t i = (k + 2 * t) % algorithms;
        const vorn_algorithm &a = *vorn_algorithm_at(i);
        const vorn_backend *b = nullptr;
        if (vorn_backend_open(a.width, a.step, nullptr, &b) != VORN_OK) continue;
        std::vector<unsigned char> d(a.digest_bits / 8);
        if (vorn_hash(b, a.digest_bits, message.data(), 8 * lengthOf(t),
                      d.data()) == VORN_OK)
          oneShot[t][i] = hex(d);
        vorn_ctx ctx;
        int status = vorn_init(&ctx, b, a.digest_bits);
        for (size_t pos = 0; pos < lengthOf(t); pos += 13 + t)
          status |= vorn_update(&ctx, message.data() + pos,
                                std::min<size_t>(13 + t, lengthOf(t) - pos));
        status |= vorn_final(&ctx, d.data());
        if (status == VORN_OK) streamed[t][i] = hex(d);
      }
    });
  for (auto &th : threads) th.join();

  // Every thread saw what one thread sees now, and hashed right.
  for (size_t j = 0; j < vorn_backend_count(); ++j) {
    vorn_backend_info info;
    ASSERT_EQ(vorn_backend_describe(j, &info), VORN_OK);
    const int status = vorn_backend_probe(info.name);
    for (int t = 0; t < kThreads; ++t)
      EXPECT_EQ(probes[t][j], status) << info.name << " thread " << t;
  }
  for (size_t i = 0; i < algorithms; ++i) {
    const vorn_algorithm &a = *vorn_algorithm_at(i);
    const vorn_backend *b = nullptr;
    const bool usable = vorn_backend_open(a.width, a.step, nullptr, &b) == VORN_OK;
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(oneShot[t][i], usable ? expected[i][t] : "")
          << a.name << " thread " << t;
      EXPECT_EQ(streamed[t][i], usable ? expected[i][t] : "")
          << a.name << " thread " << t;
    }
  }
}

}  // namespace
}  // namespace vorn::test
