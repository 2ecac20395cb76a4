// Many threads hashing distinct messages at once, with every library, give the
// digests computed on one thread: nothing is shared between calls.
#include <gtest/gtest.h>

#include <thread>

#include "library_test.h"
#include "support.h"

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

}  // namespace
}  // namespace vorn::test
