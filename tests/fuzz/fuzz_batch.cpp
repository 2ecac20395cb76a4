// Batch fuzzer: libvorn's scheduler behind vorn_hash_many and its
// multi-buffer manager, on the state interface of any library of the table
// and on the kernels of the libraries that have them (one-message,
// two-message and lane kernels), must give every message the library's own
// CryptHash digest,
// whatever the number of streams, their lengths, the pieces they come in
// and the order the pieces are submitted in. Each message sits in a buffer
// of exactly its size, so that a read past it is caught.
//
// Input layout:
//   byte 0       library and engine (index into the runnable libraries of the
//                table, each followed by its kernels if it has any)
//   byte 1       digest length: 512, 768 or 1024 (value mod 3)
//   byte 2       number of messages, 1 to 20 (value mod 20, plus 1)
//   byte 3       seed of the cuts into pieces and of the submission order
//   2 per message  its length (little-endian, mod 1200)
//   the rest     the bytes messages are taken from, cyclically
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "library_table.h"
#include "library_engine.h"
#include "support.h"
#include "libvorn/batch.h"

using namespace vorn;
using namespace vorn::test;

namespace {

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "MISMATCH: %s\n", what.c_str());
  std::abort();
}

struct Subject {
  const Library *library;
  lib::Engine engine;
};

std::vector<Subject> runnableSubjects() {
  std::vector<Subject> out;
  for (const LibraryInfo &d : libraries())
    if (runnable(d)) {
      const Library &l = Library::open(d);
      out.push_back({&l, engineOf(l)});
      if (d.kernels != kNoKernels) out.push_back({&l, engineWithKernels(l)});
    }
  return out;
}

// Streams in pieces, submitted in a shuffled order as their jobs come back.
void hashStreams(const lib::Engine &engine, int d,
                 const std::vector<std::vector<unsigned char>> &messages,
                 std::vector<unsigned char> &digests, std::mt19937 &rng) {
  struct Stream {
    std::vector<size_t> pieces;
    size_t next = 0, offset = 0;
    vorn_mb_job job{};
  };
  const size_t rate = sponge::rateBytes(engine.stateBytes, d);
  std::vector<Stream> streams(messages.size());
  std::deque<size_t> waiting;
  for (size_t i = 0; i < messages.size(); ++i) {
    size_t pos = 0, n = messages[i].size();
    do {
      const size_t len = std::min(n - pos, size_t{rng() % (3 * rate + 2)});
      streams[i].pieces.push_back(len);
      pos += len;
    } while (pos < n || rng() % 4 == 0);
    streams[i].job.user = reinterpret_cast<void *>(i);
    waiting.push_back(i);
  }
  vorn_mb mb;
  lib::mbInit(mb, engine, d);
  const char *why = nullptr;
  size_t outstanding = 0;
  while (!waiting.empty() || outstanding != 0) {
    vorn_mb_job *done = nullptr;
    if (waiting.empty() || rng() % 8 == 0) {
      if (lib::mbFlush(mb, done, why) != VORN_OK) fail(why);
      if (done == nullptr && outstanding != 0) fail("flush returned nothing");
    } else {
      const size_t k = rng() % waiting.size();
      const size_t i = waiting[k];
      waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(k));
      Stream &s = streams[i];
      const size_t len = s.pieces[s.next];
      s.job.data = messages[i].data() + s.offset;
      s.job.len = len;
      s.job.flags = (s.next == 0 ? VORN_MB_FIRST : 0u) |
                    (s.next + 1 == s.pieces.size() ? VORN_MB_LAST : 0u);
      s.job.digest = digests.data() + i * (d / 8);
      if (lib::mbSubmit(mb, s.job, done, why) != VORN_OK) fail(why);
      ++outstanding;
      ++s.next;
      s.offset += len;
    }
    if (done != nullptr) {
      const size_t i = reinterpret_cast<size_t>(done->user);
      if (done != &streams[i].job) fail("a job came back for another stream");
      --outstanding;
      if (streams[i].next < streams[i].pieces.size()) waiting.push_back(i);
    }
    if (lib::mbJobs(mb) != outstanding) fail("the manager lost count");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::vector<Subject> subjects = runnableSubjects();
  if (size < 4) return 0;
  const Subject &s = subjects[data[0] % subjects.size()];
  const int d = 512 + 256 * (data[1] % 3);
  const size_t count = 1 + data[2] % 20;
  std::mt19937 rng(data[3]);
  size_t pos = 4;
  std::vector<std::vector<unsigned char>> messages;
  std::vector<size_t> lengths;
  const size_t lengthBytes = 2 * count;
  const uint8_t *pool = data + std::min(size, pos + lengthBytes);
  const size_t poolSize = size - static_cast<size_t>(pool - data);
  size_t take = 0;
  for (size_t i = 0; i < count; ++i, pos += 2) {
    const size_t n =
        pos + 1 < size ? (data[pos] | size_t{data[pos + 1]} << 8) % 1200 : 0;
    std::vector<unsigned char> m(n);
    for (size_t k = 0; k < n && poolSize != 0; ++k, ++take)
      m[k] = pool[take % poolSize];
    lengths.push_back(n);
    messages.push_back(std::move(m));
  }

  std::vector<unsigned char> expected(count * (d / 8));
  std::vector<const void *> pointers;
  for (size_t i = 0; i < count; ++i) {
    pointers.push_back(messages[i].empty() ? nullptr : messages[i].data());
    if (s.library->cryptHash(d, messages[i].data(), 8 * uint64_t{lengths[i]},
                             expected.data() + i * (d / 8)) != 0)
      fail("rejected D");
  }
  std::vector<unsigned char> many(expected.size(), 0xEE);
  lib::hashMany(s.engine, d, count, pointers.data(), lengths.data(), many.data());
  if (many != expected)
    fail(std::string(s.library->info.name) + ": hash_many differs");
  std::vector<unsigned char> streamed(expected.size(), 0xEE);
  hashStreams(s.engine, d, messages, streamed, rng);
  if (streamed != expected)
    fail(std::string(s.library->info.name) + ": streams differ");
  return 0;
}
