// libvorn: streaming against the one-shot CryptHash of every library, the
// automatic backend choice, loading only from libvorn's own directory, and
// its errors. The libraries themselves are loaded by the test table's
// dlopen; this executable links libvorn (which exports no hash names) and
// the streaming core, never a hash library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "count_allocations.h"
#include "library_table.h"
#include "library_engine.h"
#include "library_test.h"
#include "model.h"
#include "support.h"
#include "libvorn/cpu_features.h"
#include "libvorn/self_test.h"
#include "libvorn/stream.h"
#include "vorn/vorn.h"
#include "vorn/vorn.hpp"

namespace vorn::test {
namespace {

int stepOf(const LibraryInfo &d) {
  return d.step == Step::DM12 ? VORN_STEP_DM12 : VORN_STEP_EDMC;
}

// Hashes a message given as chunks of whole bytes followed by the f leading
// bits of `partial`.
using StreamingHash = std::function<std::vector<unsigned char>(
    int digestBits, const std::vector<std::span<const unsigned char>> &chunks,
    unsigned char partial, unsigned f)>;

// The message cut into random pieces (see randomPieces).
std::vector<std::span<const unsigned char>> randomChunks(
    std::mt19937_64 &rng, const unsigned char *data, size_t n, unsigned rate) {
  std::vector<std::span<const unsigned char>> chunks;
  size_t pos = 0;
  for (size_t len : randomPieces(rng, n, rate)) {
    chunks.emplace_back(data + pos, len);
    pos += len;
  }
  return chunks;
}

// For every digest length, every message length up to three blocks and a
// few long ones, every count of trailing bits and random chunkings, the
// streaming digest equals the library's one-shot CryptHash. The unused low
// bits of the partial byte hold junk.
void expectSplitsMatchCryptHash(const Library &lib, const StreamingHash &hash) {
  std::mt19937_64 rng(0x5eed0008);
  for (int d : {512, 768, 1024}) {
    const unsigned rate = model::rateBytes(lib.info.width, d);
    const auto message = randomBytes(rng, 40 * rate + 1);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 3 * rate + 1; ++n) lengths.push_back(n);
    for (size_t n : {size_t{17} * rate, size_t{17} * rate + 5, size_t{40} * rate})
      lengths.push_back(n);
    for (size_t n : lengths) {
      for (unsigned f = 0; f < 8; ++f) {
        if (n > 3 * rate + 1 && f % 3 != 0) continue;  // long ones: a few f
        std::vector<unsigned char> expected(d / 8);
        ASSERT_EQ(lib.cryptHash(d, message.data(), 8 * uint64_t{n} + f,
                                expected.data()),
                  0);
        for (int split = 0; split < 3; ++split) {
          const auto chunks = randomChunks(rng, message.data(), n, rate);
          ASSERT_EQ(hex(hash(d, chunks, message[n], f)), hex(expected))
              << lib.info.name << " D=" << d << " bytes=" << n << " f=" << f
              << " in " << chunks.size() << " chunks";
        }
      }
    }
  }
}

// ---- libvorn over every library of the table ------------------------------

class LibvornLibrary : public LibraryTest {
 protected:
  const vorn_backend *open() {
    const vorn_backend *b = nullptr;
    const std::string name(GetParam().name);
    EXPECT_EQ(vorn_backend_open(GetParam().width, stepOf(GetParam()),
                                name.c_str(), &b),
              VORN_OK)
        << vorn_last_error();
    return b;
  }
};

TEST_P(LibvornLibrary, StreamingEqualsCryptHashForEverySplit) {
  const vorn_backend *b = open();
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(vorn_backend_name(b), std::string(GetParam().name).c_str());
  expectSplitsMatchCryptHash(
      lib(),
      [&](int d, const auto &chunks, unsigned char partial, unsigned f) {
        vorn_ctx ctx;
        EXPECT_EQ(vorn_init(&ctx, b, d), VORN_OK);
        EXPECT_EQ(vorn_digest_size(&ctx), static_cast<size_t>(d) / 8);
        for (auto c : chunks)
          EXPECT_EQ(vorn_update(&ctx, c.data(), c.size()), VORN_OK);
        std::vector<unsigned char> digest(d / 8);
        EXPECT_EQ(vorn_final_bits(&ctx, partial, f, digest.data()), VORN_OK);
        return digest;
      });
}

TEST_P(LibvornLibrary, OneShotIsTheLibrarysCryptHash) {
  const vorn_backend *b = open();
  ASSERT_NE(b, nullptr);
  const Library &library = lib();
  std::mt19937_64 rng(7);
  const auto message = randomBytes(rng, 1000);
  for (int d : {512, 768, 1024})
    for (uint64_t bits : {0, 5, 24, 703, 704, 7999}) {
      std::vector<unsigned char> expected(d / 8), got(d / 8);
      ASSERT_EQ(library.cryptHash(d, message.data(), bits, expected.data()), 0);
      ASSERT_EQ(vorn_hash(b, d, bits ? message.data() : nullptr, bits,
                          got.data()),
                VORN_OK);
      EXPECT_EQ(hex(got), hex(expected)) << "D=" << d << " L=" << bits;
    }
}

// A context is plain memory: a copy taken mid-message carries on on its own.
TEST_P(LibvornLibrary, CopiedContextForksTheComputation) {
  const vorn_backend *b = open();
  ASSERT_NE(b, nullptr);
  const Library &library = lib();
  std::mt19937_64 rng(8);
  const auto message = randomBytes(rng, 500);
  vorn_ctx a, copy;
  ASSERT_EQ(vorn_init(&a, b, 768), VORN_OK);
  ASSERT_EQ(vorn_update(&a, message.data(), 101), VORN_OK);
  memcpy(&copy, &a, sizeof a);
  ASSERT_EQ(vorn_update(&a, message.data() + 101, 399), VORN_OK);
  ASSERT_EQ(vorn_update(&copy, message.data() + 101, 150), VORN_OK);
  std::vector<unsigned char> da(96), dc(96), ea(96), ec(96);
  ASSERT_EQ(vorn_final(&a, da.data()), VORN_OK);
  ASSERT_EQ(vorn_final(&copy, dc.data()), VORN_OK);
  ASSERT_EQ(library.cryptHash(768, message.data(), 500 * 8, ea.data()), 0);
  ASSERT_EQ(library.cryptHash(768, message.data(), 251 * 8, ec.data()), 0);
  EXPECT_EQ(hex(da), hex(ea));
  EXPECT_EQ(hex(dc), hex(ec));
}

#if VORN_COUNTS_ALLOCATIONS
TEST_P(LibvornLibrary, HashingAllocatesNothing) {
  const vorn_backend *b = open();
  ASSERT_NE(b, nullptr);
  std::vector<unsigned char> message(100000, 0x5a), digest(128);
  tAllocations = 0;
  tCounting = true;
  vorn_ctx ctx;
  int status = vorn_init(&ctx, b, 1024);
  for (size_t pos = 0; pos < message.size(); pos += 777)
    status |= vorn_update(&ctx, message.data() + pos,
                          std::min<size_t>(777, message.size() - pos));
  status |= vorn_final_bits(&ctx, 0x80, 1, digest.data());
  status |= vorn_hash(b, 512, message.data(), 8 * message.size(), digest.data());
  tCounting = false;
  EXPECT_EQ(status, VORN_OK);
  EXPECT_EQ(tAllocations, 0);
}
#endif

VORN_INSTANTIATE_FOR(InstalledLibraries, LibvornLibrary,
                     [](const LibraryInfo &d) { return !d.testOnly; });

// ---- the streaming core on any library, test-only builds included ---------

// Hashing with the streaming core over an engine, one update per chunk.
StreamingHash streamingThrough(const lib::Engine &e) {
  return [&e](int d, const auto &chunks, unsigned char partial, unsigned f) {
    lib::Stream s;
    lib::streamInit(s, e, d);
    for (auto c : chunks) lib::streamUpdate(s, c.data(), c.size());
    std::vector<unsigned char> digest(d / 8);
    lib::streamFinal(s, partial, f, digest.data());
    return digest;
  };
}

using StreamCore = LibraryTest;

TEST_P(StreamCore, EqualsCryptHashForEverySplit) {
  const Library &library = lib();
  lib::Engine e = engineOf(library);
  const auto absorbs = absorbKernels(GetParam());
  for (size_t i = 0; i < absorbs.size(); ++i)
    e.fused[i] = library.fn<lib::FusedKernel>(absorbs[i].name);
  expectSplitsMatchCryptHash(library, streamingThrough(e));
}

// Where a library has fused kernels, every whole message block goes through
// them, aligned runs straight from the caller's buffer in one call. A
// stand-in kernel made of EDMC steps on vorn1280_plain records its calls.
struct KernelCall {
  const unsigned char *blocks;
  uint64_t nblocks;
};
const StateInterface *gStandInOps;
std::vector<KernelCall> gKernelCalls;

template <unsigned kRate>
void standInKernel(void *state, const unsigned char *blocks, uint64_t nblocks) {
  gKernelCalls.push_back({blocks, nblocks});
  for (uint64_t i = 0; i < nblocks; ++i)
    sponge::absorbBlock(*gStandInOps, static_cast<unsigned char *>(state),
                        blocks + i * kRate, 160, kRate, false);
}

TEST(StreamCoreFused, WholeBlocksGoThroughTheKernel) {
  const Library &lib = Library::open(libraryInfo("vorn1280_plain"));
  gStandInOps = &lib.ops;
  lib::Engine e{160, false, lib.ops.initialize, lib.ops.addBytes,
                lib.ops.extractBytes, lib.ops.permute6, lib.ops.permute12,
                {standInKernel<88>, standInKernel<56>, standInKernel<24>}};
  // Whatever the split, the digest is CryptHash's.
  expectSplitsMatchCryptHash(lib, streamingThrough(e));

  std::mt19937_64 rng(9);
  const auto message = randomBytes(rng, 10 * 56 + 30);
  for (int d : {512, 768, 1024}) {
    const unsigned rate = model::rateBytes(1280, d);
    lib::Stream s;
    lib::streamInit(s, e, d);
    // 3 blocks and 5 bytes; then rate - 5 bytes complete a block from the
    // context, and 2 blocks and 1 byte follow from the caller's buffer.
    gKernelCalls.clear();
    lib::streamUpdate(s, message.data(), 3 * rate + 5);
    lib::streamUpdate(s, message.data() + 3 * rate + 5, 3 * rate - 4);
    ASSERT_EQ(gKernelCalls.size(), 3u) << d;
    EXPECT_EQ(gKernelCalls[0].blocks, message.data());
    EXPECT_EQ(gKernelCalls[0].nblocks, 3u);
    EXPECT_EQ(gKernelCalls[1].nblocks, 1u);  // the block gathered in s
    EXPECT_EQ(gKernelCalls[2].blocks, message.data() + 4 * rate);
    EXPECT_EQ(gKernelCalls[2].nblocks, 2u);
    // The last block, padding included, goes through the state interface.
    std::vector<unsigned char> digest(d / 8), expected(d / 8);
    lib::streamFinal(s, 0, 0, digest.data());
    EXPECT_EQ(gKernelCalls.size(), 3u);
    ASSERT_EQ(lib.cryptHash(d, message.data(), 8 * (6 * uint64_t{rate} + 1),
                            expected.data()),
              0);
    EXPECT_EQ(hex(digest), hex(expected)) << d;
  }
}

VORN_INSTANTIATE_FOR_ALL(StreamCore);

// ---- backend choice --------------------------------------------------------

const LibraryInfo *builtRow(std::string_view name) {
  for (const auto &d : libraries())
    if (d.name == name && !d.testOnly) return &d;
  return nullptr;
}

// The features of this processor as the compiler's runtime sees them, an
// independent check of libvorn's own CPUID and XGETBV reading.
unsigned featuresByCompilerRuntime() {
  __builtin_cpu_init();
  unsigned f = 0;
  if (__builtin_cpu_supports("avx2")) f |= VORN_CPU_AVX2;
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512bw"))
    f |= VORN_CPU_AVX512;
  return f;
}

// The VORN_CPU_ bits of a library that needs f. The AVX-512 libraries' byte
// operations are AVX2 code, so they need both.
unsigned featureBits(Feature f) {
  switch (f) {
    case Feature::kAvx2: return VORN_CPU_AVX2;
    case Feature::kAvx512: return VORN_CPU_AVX2 | VORN_CPU_AVX512;
    default: return 0;
  }
}

// The features a backend needs, from libvorn's table; 0 for unknown names.
unsigned needsOf(std::string_view name) {
  for (size_t i = 0; i < vorn_backend_count(); ++i) {
    vorn_backend_info info;
    if (vorn_backend_describe(i, &info) == VORN_OK && info.name == name)
      return info.needs;
  }
  return 0;
}

// The automatic choice the catalogue states: per width and step, its
// libraries by their place, best first.
struct AutoChoice {
  int width, step;
  std::vector<const char *> bestFirst;
};
std::vector<AutoChoice> autoChoices() {
  std::vector<AutoChoice> out;
  for (const catalog::Entry &e : catalog::kLibraries) {
    const int width = static_cast<int>(e.width);
    const int step = e.step == Step::DM12 ? VORN_STEP_DM12 : VORN_STEP_EDMC;
    auto it = std::find_if(out.begin(), out.end(), [&](const AutoChoice &c) {
      return c.width == width && c.step == step;
    });
    if (it == out.end()) it = out.insert(out.end(), {width, step, {}});
    auto &names = it->bestFirst;
    if (names.size() < e.autoRank) names.resize(e.autoRank, nullptr);
    names[e.autoRank - 1] = e.name;
  }
  return out;
}
const std::vector<AutoChoice> kAutoChoices = autoChoices();

// The first library of the list that is built and needs only `usable`
// features, or null.
const char *expectedPick(const AutoChoice &c, unsigned usable) {
  for (const char *name : c.bestFirst)
    if (builtRow(name) != nullptr && (needsOf(name) & ~usable) == 0)
      return name;
  return nullptr;
}

// Every library libvorn knows is described as the table describes it, and
// can be used exactly when it is built and the processor can run it.
TEST(LibvornBackends, DescribedAndProbedAsBuilt) {
  if (getenv("VORN_CPU") != nullptr) GTEST_SKIP() << "VORN_CPU is set";
  ASSERT_EQ(vorn_backend_count(), std::size(catalog::kLibraries));
  const unsigned cpu = featuresByCompilerRuntime();
  for (size_t i = 0; i < vorn_backend_count(); ++i) {
    vorn_backend_info info;
    ASSERT_EQ(vorn_backend_describe(i, &info), VORN_OK);
    const int status = vorn_backend_probe(info.name);
    const LibraryInfo *d = builtRow(info.name);
    const bool runnable = (info.needs & ~cpu) == 0;
    if (d == nullptr) {
      // Not built: missing, unless the processor rules it out first.
      EXPECT_EQ(status, runnable ? VORN_ERR_MISSING : VORN_ERR_CPU)
          << info.name;
      EXPECT_NE(std::string(vorn_last_error()).find(info.name),
                std::string::npos);
      continue;
    }
    EXPECT_EQ(info.width, static_cast<int>(d->width)) << info.name;
    EXPECT_EQ(info.step, stepOf(*d)) << info.name;
    EXPECT_EQ(info.needs, featureBits(d->needs)) << info.name;
    EXPECT_EQ(info.fused != 0, !absorbKernels(*d).empty()) << info.name;
    unsigned widths = ~0u;
    ASSERT_EQ(vorn_backend_lane_widths(i, &widths), VORN_OK);
    EXPECT_EQ(widths, (pairAbsorbKernels(*d).empty() ? 0u : 1u << 2) |
                          (laneAbsorbKernels(*d).empty() ? 0u : 1u << 8))
        << info.name;
    if (info.name == std::string("vorn1536_avx512") ||
        info.name == std::string("vorn1280_avx512"))
      EXPECT_EQ(widths, 0x104u) << info.name << ": two messages and eight lanes";
    if (!runnable)
      EXPECT_EQ(status, VORN_ERR_CPU) << info.name;
    else
      EXPECT_EQ(status, VORN_OK) << info.name << ": " << vorn_last_error();
  }
  vorn_backend_info info;
  EXPECT_EQ(vorn_backend_describe(vorn_backend_count(), &info),
            VORN_ERR_ARGUMENT);
  unsigned widths = ~0u;
  EXPECT_EQ(vorn_backend_lane_widths(vorn_backend_count(), &widths), VORN_ERR_ARGUMENT);
  EXPECT_EQ(widths, 0u);
  EXPECT_EQ(vorn_backend_lane_widths(0, nullptr), VORN_ERR_ARGUMENT);
}

// Automatic choice: the first library of the preference list that is built
// and runnable here.
TEST(LibvornBackends, AutomaticChoiceTakesTheFastestUsable) {
  if (getenv("VORN_CPU") != nullptr) GTEST_SKIP() << "VORN_CPU is set";
  for (const AutoChoice &c : kAutoChoices) {
    const char *expected = expectedPick(c, featuresByCompilerRuntime());
    for (const char *name : {static_cast<const char *>(nullptr), "auto"}) {
      const vorn_backend *b = nullptr;
      const int status = vorn_backend_open(c.width, c.step, name, &b);
      if (expected != nullptr) {
        ASSERT_EQ(status, VORN_OK) << vorn_last_error();
        EXPECT_STREQ(vorn_backend_name(b), expected);
      } else {
        EXPECT_NE(status, VORN_OK);
        EXPECT_EQ(b, nullptr);
        EXPECT_NE(std::string(vorn_last_error()).find("VORN1280-DM12"),
                  std::string::npos)
            << vorn_last_error();
      }
    }
  }
}

// ---- processor features and VORN_CPU ---------------------------------------

TEST(LibvornCpu, DetectsWhatTheCompilerRuntimeDetects) {
  unsigned detected = ~0u;
  vorn_cpu_features(&detected, nullptr);
  EXPECT_EQ(detected, featuresByCompilerRuntime());
  EXPECT_EQ(lib::detectCpuFeatures(), featuresByCompilerRuntime());
  EXPECT_STREQ(vorn_cpu_feature_name(VORN_CPU_AVX2), "avx2");
  EXPECT_STREQ(vorn_cpu_feature_name(VORN_CPU_AVX512), "avx512");
  EXPECT_EQ(vorn_cpu_feature_name(0), nullptr);
  EXPECT_EQ(vorn_cpu_feature_name(VORN_CPU_AVX2 | VORN_CPU_AVX512), nullptr);
}

TEST(LibvornCpu, ParsesTheMask) {
  constexpr unsigned kBoth = VORN_CPU_AVX2 | VORN_CPU_AVX512;
  const struct {
    const char *text;
    unsigned removed;
  } valid[] = {
      {nullptr, 0},          {"", 0},
      {" ", 0},              {"-avx512", VORN_CPU_AVX512},
      {"-avx2", VORN_CPU_AVX2}, {"-avx2,-avx512", kBoth},
      {"-avx512,-avx2", kBoth}, {" -AVX2 ,\t-Avx512 ", kBoth},
      {"-avx2,-avx2", VORN_CPU_AVX2},
  };
  for (const auto &c : valid) {
    unsigned removed = ~0u;
    char error[256] = "";
    EXPECT_TRUE(lib::parseCpuMask(c.text, removed, error, sizeof error))
        << (c.text ? c.text : "(unset)") << ": " << error;
    EXPECT_EQ(removed, c.removed) << (c.text ? c.text : "(unset)");
  }
  // Each malformed value, and the part of it the message must quote.
  const struct {
    const char *text, *quoted;
  } malformed[] = {
      {"avx2", "\"avx2\""},          {"+avx512", "only be removed"},
      {"-avx3", "\"avx3\""},         {"-avx2,", "empty item"},
      {",-avx2", "empty item"},      {"-avx2,,-avx512", "empty item"},
      {"-", "unknown feature \"\""}, {"-avx2;-avx512", "\"avx2;-avx512\""},
      {"-avx2 -avx512", "\"avx2 -avx512\""}, {"-avx", "\"avx\""},
      {"-avx5120", "\"avx5120\""},
  };
  for (const auto &c : malformed) {
    unsigned removed = ~0u;
    char error[256] = "";
    EXPECT_FALSE(lib::parseCpuMask(c.text, removed, error, sizeof error))
        << c.text;
    const std::string why = error;
    EXPECT_NE(why.find(std::string("VORN_CPU=\"") + c.text + "\""),
              std::string::npos) << why;
    EXPECT_NE(why.find(c.quoted), std::string::npos) << c.text << ": " << why;
  }
}

// What a fresh process gets from libvorn, as libvorn_probe reports it.
struct ProbeReport {
  int cpuStatus = -1;
  unsigned detected = 0, usable = 0;
  std::map<std::string, std::pair<int, std::string>> open;  // status, error
  struct Auto {
    int status = -1;
    std::string name, oneShot, streamed, error;
  };
  std::map<std::string, Auto> autos;  // by algorithm name
};

std::string restOf(std::istringstream &in) {
  std::string rest;
  std::getline(in, rest);
  return rest.size() > 0 && rest[0] == ' ' ? rest.substr(1) : rest;
}

// Runs libvorn_probe with VORN_CPU set to `mask` (unset for null).
ProbeReport runProbe(const char *mask) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    if (mask != nullptr) setenv("VORN_CPU", mask, 1);
    else unsetenv("VORN_CPU");
    execl(VORN_PROBE_PATH, VORN_PROBE_PATH, static_cast<char *>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << text;

  ProbeReport r;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "cpu") {
      in >> r.cpuStatus >> r.detected >> r.usable;
    } else if (kind == "open") {
      std::string name;
      int status;
      in >> name >> status;
      r.open[name] = {status, restOf(in)};
    } else if (kind == "auto") {
      std::string algorithm;
      ProbeReport::Auto a;
      in >> algorithm >> a.status >> a.name >> a.oneShot >> a.streamed;
      a.error = restOf(in);
      r.autos[algorithm] = a;
    }
  }
  return r;
}

// The digest of the probe's message (the 300-byte filler) by the portable
// library of the algorithm, which VORN_CPU cannot touch.
std::string referenceDigest(const vorn_algorithm &a) {
  const char *name = a.width == 1536               ? "vorn1536_plain"
                     : a.step == VORN_STEP_DM12 ? "vorn1280_plain_dm12"
                                                : "vorn1280_plain";
  unsigned char message[300];
  for (unsigned i = 0; i < sizeof message; ++i)
    message[i] = static_cast<unsigned char>(37 * i + 1);
  std::vector<unsigned char> digest(a.digest_bits / 8);
  EXPECT_EQ(Library::open(libraryInfo(name)).cryptHash(a.digest_bits, message,
                                                       2400, digest.data()),
            0);
  return hex(digest);
}

// With features hidden by VORN_CPU, in a fresh process each time: a library
// named explicitly that needs a hidden feature is refused as the processor
// lacking it would refuse it, every automatic choice falls back to the next
// library that may run, and the digests stay those of the portable
// libraries.
TEST(LibvornCpu, HiddenFeaturesMakeEveryChoiceFallBack) {
  const unsigned cpu = featuresByCompilerRuntime();
  constexpr unsigned kBoth = VORN_CPU_AVX2 | VORN_CPU_AVX512;
  const struct {
    const char *mask;
    unsigned hidden;
  } cases[] = {{nullptr, 0},
               {"", 0},
               {"-avx512", VORN_CPU_AVX512},
               {"-avx2", VORN_CPU_AVX2},
               {"-avx2,-avx512", kBoth}};
  // Fixed anchors from outside the code under test: the first 16 bytes of the
  // family's reference digests of the 300-byte filler.
  EXPECT_EQ(referenceDigest(*vorn_algorithm_find("VORN1280-512")).substr(0, 32),
            "eaa83fd24692a83462c1e2227d6fa4b1");
  EXPECT_EQ(referenceDigest(*vorn_algorithm_find("VORN1536-512")).substr(0, 32),
            "d45dd219957bb659b711fc62d6cbf61e");
  for (const auto &c : cases) {
    const std::string where =
        std::string("VORN_CPU=") + (c.mask ? c.mask : "(unset)");
    const unsigned usable = cpu & ~c.hidden;
    const ProbeReport r = runProbe(c.mask);
    EXPECT_EQ(r.cpuStatus, VORN_OK) << where;
    EXPECT_EQ(r.detected, cpu) << where;
    EXPECT_EQ(r.usable, usable) << where;
    ASSERT_EQ(r.open.size(), vorn_backend_count()) << where;
    for (const auto &[name, result] : r.open) {
      const unsigned needs = needsOf(name);
      const auto &[status, error] = result;
      if ((needs & ~usable) != 0) {
        EXPECT_EQ(status, VORN_ERR_CPU) << where << " " << name;
        // Named as hidden when the processor has it.
        if ((needs & ~cpu) == 0)
          EXPECT_NE(error.find("VORN_CPU hides"), std::string::npos)
              << where << " " << error;
      } else {
        EXPECT_EQ(status, builtRow(name) ? VORN_OK : VORN_ERR_MISSING)
            << where << " " << name << ": " << error;
      }
    }
    ASSERT_EQ(r.autos.size(), vorn_algorithm_count()) << where;
    for (size_t i = 0; i < vorn_algorithm_count(); ++i) {
      const vorn_algorithm &a = *vorn_algorithm_at(i);
      const auto it = r.autos.find(a.name);
      ASSERT_NE(it, r.autos.end()) << where << " " << a.name;
      const ProbeReport::Auto &got = it->second;
      const char *expected = nullptr;
      for (const AutoChoice &c : kAutoChoices)
        if (c.width == a.width && c.step == a.step)
          expected = expectedPick(c, usable);
      if (expected == nullptr) {
        EXPECT_NE(got.status, VORN_OK) << where << " " << got.name;
        continue;
      }
      EXPECT_EQ(got.status, VORN_OK) << where << ": " << got.error;
      EXPECT_EQ(got.name, expected) << where;
      const std::string digest = referenceDigest(a);
      EXPECT_EQ(got.oneShot, digest) << where << " " << a.name;
      EXPECT_EQ(got.streamed, digest) << where << " " << a.name;
    }
  }
}

// A malformed VORN_CPU is an error that names the variable, and no backend
// is used at all rather than a guess at what was meant.
TEST(LibvornCpu, MalformedMaskRefusesEveryBackend) {
  for (const char *mask : {"-avx3", "+avx512", "avx2", "-avx2,"}) {
    const ProbeReport r = runProbe(mask);
    EXPECT_EQ(r.cpuStatus, VORN_ERR_CPU_MASK) << mask;
    EXPECT_EQ(r.usable, 0u) << mask;
    EXPECT_EQ(r.detected, featuresByCompilerRuntime()) << mask;
    ASSERT_EQ(r.open.size(), vorn_backend_count()) << mask;
    for (const auto &[name, result] : r.open) {
      EXPECT_EQ(result.first, VORN_ERR_CPU_MASK) << mask << " " << name;
      EXPECT_NE(result.second.find(std::string("VORN_CPU=\"") + mask),
                std::string::npos) << result.second;
    }
    ASSERT_EQ(r.autos.size(), vorn_algorithm_count()) << mask;
    for (const auto &[algorithm, got] : r.autos) {
      EXPECT_EQ(got.status, VORN_ERR_CPU_MASK) << mask;
      EXPECT_NE(got.error.find("VORN_CPU"), std::string::npos) << got.error;
    }
  }
}

TEST(LibvornBackends, RejectsWhatCannotBeHashed) {
  const vorn_backend *b = reinterpret_cast<const vorn_backend *>(1);
  EXPECT_EQ(vorn_backend_open(1024, VORN_STEP_EDMC, nullptr, &b),
            VORN_ERR_ARGUMENT);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(vorn_backend_open(1536, VORN_STEP_DM12, nullptr, &b),
            VORN_ERR_ARGUMENT);
  EXPECT_EQ(vorn_backend_open(1280, 7, nullptr, &b), VORN_ERR_ARGUMENT);
  EXPECT_EQ(vorn_backend_open(1280, VORN_STEP_EDMC, "vorn1280_sse", &b),
            VORN_ERR_UNKNOWN);
  EXPECT_EQ(vorn_backend_open(1280, VORN_STEP_EDMC, "vorn1536_plain", &b),
            VORN_ERR_MISMATCH);
  EXPECT_NE(std::string(vorn_last_error()).find("VORN1536"), std::string::npos);
  EXPECT_EQ(vorn_backend_open(1280, VORN_STEP_DM12, "vorn1280_plain", &b),
            VORN_ERR_MISMATCH);
  EXPECT_EQ(vorn_backend_probe("nonsense"), VORN_ERR_UNKNOWN);
  EXPECT_EQ(vorn_backend_open(1280, VORN_STEP_EDMC, nullptr, nullptr),
            VORN_ERR_ARGUMENT);
}

// One version everywhere: the header's macros, vorn_version() of the loaded
// libvorn, the name of the file it was loaded from (libvorn.so.X.Y.Z, from
// the build's VERSION property) and the project's version.
TEST(LibvornVersion, HeaderLibraryAndProjectAgree) {
  const std::string project = VORN_PROJECT_VERSION;
  EXPECT_EQ(std::to_string(VORN_VERSION_MAJOR) + "." +
                std::to_string(VORN_VERSION_MINOR) + "." +
                std::to_string(VORN_VERSION_PATCH),
            project);
  EXPECT_EQ(std::string(VORN_VERSION_STRING), project);
  ASSERT_NE(vorn_version(), nullptr);
  EXPECT_EQ(std::string(vorn_version()), project);
  EXPECT_EQ(std::string(vorn::version()), project);
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void *>(&vorn_version), &info), 0);
  char loaded[PATH_MAX];
  ASSERT_NE(realpath(info.dli_fname, loaded), nullptr) << info.dli_fname;
  EXPECT_TRUE(std::string(loaded).ends_with("/libvorn.so." + project))
      << loaded;
}

// The algorithm table against the family's parameter table: every width,
// block step and digest length once, with its rate, found by name in any
// ASCII case, and a started context reports the same rate.
TEST(LibvornAlgorithms, TableListsEveryHashWithItsRate) {
  struct Row {
    const char *name;
    int width, step, bits;
    size_t rate;
  };
  const Row rows[] = {
      {"VORN1280-512", 1280, VORN_STEP_EDMC, 512, 88},
      {"VORN1280-768", 1280, VORN_STEP_EDMC, 768, 56},
      {"VORN1280-1024", 1280, VORN_STEP_EDMC, 1024, 24},
      {"VORN1280-DM12-512", 1280, VORN_STEP_DM12, 512, 88},
      {"VORN1280-DM12-768", 1280, VORN_STEP_DM12, 768, 56},
      {"VORN1280-DM12-1024", 1280, VORN_STEP_DM12, 1024, 24},
      {"VORN1536-512", 1536, VORN_STEP_EDMC, 512, 120},
      {"VORN1536-768", 1536, VORN_STEP_EDMC, 768, 88},
      {"VORN1536-1024", 1536, VORN_STEP_EDMC, 1024, 56},
  };
  ASSERT_EQ(vorn_algorithm_count(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row &r = rows[i];
    const vorn_algorithm *a = vorn_algorithm_at(i);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->name, r.name);
    EXPECT_EQ(a->width, r.width) << r.name;
    EXPECT_EQ(a->step, r.step) << r.name;
    EXPECT_EQ(a->digest_bits, r.bits) << r.name;
    EXPECT_EQ(a->block_size, r.rate) << r.name;

    std::string lower = r.name;
    for (char &c : lower) c = static_cast<char>(tolower(c));
    EXPECT_EQ(vorn_algorithm_find(r.name), a);
    EXPECT_EQ(vorn_algorithm_find(lower.c_str()), a) << lower;

    const vorn_backend *b = nullptr;
    if (vorn_backend_open(r.width, r.step, nullptr, &b) != VORN_OK) continue;
    vorn_ctx ctx;
    ASSERT_EQ(vorn_init(&ctx, b, r.bits), VORN_OK);
    EXPECT_EQ(vorn_block_size(&ctx), r.rate) << r.name;
  }
  EXPECT_EQ(vorn_algorithm_at(std::size(rows)), nullptr);
  for (const char *name : {"VORN1280-256", "VORN1536-DM12-512", "VORN1280-512 ",
                           "VORN1280", "", "VORN1280-5120"})
    EXPECT_EQ(vorn_algorithm_find(name), nullptr) << name;
  EXPECT_EQ(vorn_algorithm_find(nullptr), nullptr);
  vorn_ctx idle;
  memset(&idle, 0, sizeof idle);
  EXPECT_EQ(vorn_block_size(&idle), 0u);
  EXPECT_EQ(vorn_block_size(nullptr), 0u);
}

TEST(LibvornContext, MisuseIsReportedAndTouchesNothing) {
  const vorn_backend *b = nullptr;
  ASSERT_EQ(vorn_backend_open(1280, VORN_STEP_EDMC, "vorn1280_plain", &b),
            VORN_OK);
  vorn_ctx ctx;
  memset(&ctx, 0, sizeof ctx);
  unsigned char byte = 1;
  Guarded digest(128, 1);
  EXPECT_EQ(vorn_update(&ctx, &byte, 1), VORN_ERR_STATE);
  EXPECT_EQ(vorn_final(&ctx, digest.data()), VORN_ERR_STATE);
  EXPECT_EQ(vorn_digest_size(&ctx), 0u);
  for (int bits : {0, -512, 256, 513, 1280}) {
    EXPECT_EQ(vorn_init(&ctx, b, bits), VORN_ERR_ARGUMENT) << bits;
    EXPECT_EQ(vorn_hash(b, bits, &byte, 8, digest.data()), VORN_ERR_ARGUMENT);
  }
  EXPECT_EQ(vorn_init(&ctx, nullptr, 512), VORN_ERR_ARGUMENT);
  EXPECT_EQ(vorn_hash(b, 512, nullptr, 8, digest.data()), VORN_ERR_ARGUMENT);
  EXPECT_EQ(digest.bytes(), std::vector<unsigned char>(128, Guarded::kFill));

  ASSERT_EQ(vorn_init(&ctx, b, 512), VORN_OK);
  EXPECT_EQ(vorn_update(&ctx, nullptr, 0), VORN_OK);
  EXPECT_EQ(vorn_update(&ctx, nullptr, 1), VORN_ERR_ARGUMENT);
  EXPECT_EQ(vorn_final_bits(&ctx, 0, 8, digest.data()), VORN_ERR_ARGUMENT);
  EXPECT_EQ(digest.bytes(), std::vector<unsigned char>(128, Guarded::kFill));
  // Still usable after the rejected calls; finished after the final.
  EXPECT_EQ(vorn_final(&ctx, digest.data()), VORN_OK);
  EXPECT_TRUE(digest.canariesIntact());
  EXPECT_EQ(vorn_final(&ctx, digest.data()), VORN_ERR_STATE);
  EXPECT_EQ(vorn_update(&ctx, &byte, 1), VORN_ERR_STATE);
  EXPECT_STRNE(vorn_strerror(VORN_ERR_STATE), vorn_strerror(VORN_ERR_MISSING));
}

// Every successful call clears the text of an earlier failure.
TEST(LibvornContext, SuccessClearsTheLastError) {
  const vorn_backend *b = nullptr;
  ASSERT_EQ(vorn_backend_open(1280, VORN_STEP_EDMC, "vorn1280_plain", &b),
            VORN_OK);
  unsigned char digest[64];
  vorn_ctx ctx;
  ASSERT_EQ(vorn_init(&ctx, b, 512), VORN_OK);
  const struct {
    const char *call;
    std::function<int()> run;
  } calls[] = {
      {"vorn_hash", [&] { return vorn_hash(b, 512, "abc", 24, digest); }},
      {"vorn_update", [&] { return vorn_update(&ctx, "abc", 3); }},
      {"vorn_update (empty)", [&] { return vorn_update(&ctx, nullptr, 0); }},
      {"vorn_final", [&] { return vorn_final(&ctx, digest); }},
      {"vorn_init", [&] { return vorn_init(&ctx, b, 512); }},
      {"vorn_final_bits", [&] { return vorn_final_bits(&ctx, 0x80, 1, digest); }},
      {"vorn_backend_open",
       [&] { return vorn_backend_open(1280, VORN_STEP_EDMC, nullptr, &b); }},
  };
  for (const auto &c : calls) {
    ASSERT_EQ(vorn_backend_probe("no-such-backend"), VORN_ERR_UNKNOWN);
    ASSERT_STRNE(vorn_last_error(), "");
    EXPECT_EQ(c.run(), VORN_OK) << c.call;
    EXPECT_STREQ(vorn_last_error(), "") << c.call;
  }
}

// A null context is an argument error; a context never started and one
// already finished are state errors, each told as what it is.
TEST(LibvornContext, NullNeverStartedAndFinishedAreToldApart) {
  const vorn_backend *b = nullptr;
  ASSERT_EQ(vorn_backend_open(1280, VORN_STEP_EDMC, "vorn1280_plain", &b),
            VORN_OK);
  unsigned char digest[64];
  EXPECT_EQ(vorn_update(nullptr, "a", 1), VORN_ERR_ARGUMENT);
  EXPECT_EQ(vorn_update(nullptr, nullptr, 0), VORN_ERR_ARGUMENT);
  EXPECT_EQ(vorn_final(nullptr, digest), VORN_ERR_ARGUMENT);
  EXPECT_EQ(vorn_final_bits(nullptr, 0, 0, digest), VORN_ERR_ARGUMENT);
  EXPECT_EQ(vorn_init(nullptr, b, 512), VORN_ERR_ARGUMENT);
  EXPECT_EQ(vorn_digest_size(nullptr), 0u);

  vorn_ctx ctx;
  memset(&ctx, 0, sizeof ctx);
  EXPECT_EQ(vorn_update(&ctx, "a", 1), VORN_ERR_STATE);
  EXPECT_NE(std::string(vorn_last_error()).find("not started"),
            std::string::npos) << vorn_last_error();
  ASSERT_EQ(vorn_init(&ctx, b, 512), VORN_OK);
  ASSERT_EQ(vorn_final(&ctx, digest), VORN_OK);
  for (int status : {vorn_update(&ctx, "a", 1), vorn_final(&ctx, digest)}) {
    EXPECT_EQ(status, VORN_ERR_STATE);
    EXPECT_NE(std::string(vorn_last_error()).find("finished"),
              std::string::npos) << vorn_last_error();
  }
  // A finished context starts again.
  ASSERT_EQ(vorn_init(&ctx, b, 512), VORN_OK);
  EXPECT_EQ(vorn_update(&ctx, "abc", 3), VORN_OK);
}

// Contexts that were overwritten, or never initialised, are refused with
// VORN_ERR_STATE before any of their fields steers a memory access or a
// division, and nothing is written to the digest. Each case damages one
// field of a context in the middle of a message (the fused library, so that
// the kernel pointer is live too); an intact copy still hashes right.
TEST(LibvornContext, ForgedContextsAreRefusedNotUsed) {
  const vorn_backend *fused = nullptr, *wide = nullptr;
  ASSERT_EQ(vorn_backend_open(1280, VORN_STEP_EDMC, nullptr, &fused), VORN_OK);
  ASSERT_EQ(vorn_backend_open(1536, VORN_STEP_EDMC, "vorn1536_plain", &wide),
            VORN_OK);
  std::mt19937_64 rng(0x5eed0009);
  const auto message = randomBytes(rng, 1000);
  vorn_ctx good, other;
  ASSERT_EQ(vorn_init(&good, fused, 512), VORN_OK);
  ASSERT_EQ(vorn_update(&good, message.data(), 100), VORN_OK);
  ASSERT_EQ(vorn_init(&other, wide, 512), VORN_OK);
  const lib::Engine *wideEngine = reinterpret_cast<lib::Stream &>(other).engine;
  static unsigned char junk[64];

  using Damage = std::function<void(lib::Stream &)>;
  const struct {
    const char *what;
    Damage damage;
  } cases[] = {
      {"rate 0", [](lib::Stream &s) { s.rate = 0; }},
      {"rate past the state", [](lib::Stream &s) { s.rate = 1000; }},
      {"rate of another digest", [](lib::Stream &s) { s.rate = 56; }},
      {"rate off by one", [](lib::Stream &s) { s.rate = 87; }},
      {"buffered = rate", [](lib::Stream &s) { s.buffered = s.rate; }},
      {"buffered huge", [](lib::Stream &s) { s.buffered = 0xFFFFFFF0u; }},
      {"digest 0 bytes", [](lib::Stream &s) { s.digestBytes = 0; }},
      {"digest 1000 bytes", [](lib::Stream &s) { s.digestBytes = 1000; }},
      {"digest 63 bytes", [](lib::Stream &s) { s.digestBytes = 63; }},
      {"digest of another rate", [](lib::Stream &s) { s.digestBytes = 96; }},
      {"null engine", [](lib::Stream &s) { s.engine = nullptr; }},
      {"engine elsewhere",
       [](lib::Stream &s) { s.engine = reinterpret_cast<lib::Engine *>(junk); }},
      {"engine of another width",
       [&](lib::Stream &s) { s.engine = wideEngine; }},
      {"kernel elsewhere",
       [](lib::Stream &s) {
         s.fused = reinterpret_cast<lib::FusedKernel>(junk);
       }},
      {"kernel of another rate",
       [](lib::Stream &s) {
         s.fused = s.engine->fused[1] != nullptr
                       ? s.engine->fused[1]
                       : reinterpret_cast<lib::FusedKernel>(junk);
       }},
      {"phase cleared", [](lib::Stream &s) { s.phase = 0; }},
      {"random bytes, phase active",
       [&](lib::Stream &s) {
         const auto bytes = randomBytes(rng, sizeof(vorn_ctx));
         memcpy(&s, bytes.data(), bytes.size());
         s.phase = lib::Stream::kActive;
       }},
      {"random bytes",
       [&](lib::Stream &s) {
         const auto bytes = randomBytes(rng, sizeof(vorn_ctx));
         memcpy(&s, bytes.data(), bytes.size());
       }},
  };
  for (const auto &c : cases) {
    vorn_ctx ctx;
    memcpy(&ctx, &good, sizeof ctx);
    c.damage(reinterpret_cast<lib::Stream &>(ctx));
    Guarded digest(128, 3);
    EXPECT_EQ(vorn_update(&ctx, message.data() + 100, 900), VORN_ERR_STATE)
        << c.what;
    EXPECT_EQ(vorn_final(&ctx, digest.data()), VORN_ERR_STATE) << c.what;
    EXPECT_EQ(vorn_final_bits(&ctx, 0x80, 1, digest.data()), VORN_ERR_STATE)
        << c.what;
    EXPECT_EQ(vorn_digest_size(&ctx), 0u) << c.what;
    EXPECT_EQ(vorn_block_size(&ctx), 0u) << c.what;
    EXPECT_EQ(digest.bytes(), std::vector<unsigned char>(128, Guarded::kFill))
        << c.what;
  }
  // Forged backends are refused as well.
  vorn_ctx ctx;
  const auto *forged = reinterpret_cast<const vorn_backend *>(junk);
  unsigned char digest[64];
  EXPECT_EQ(vorn_init(&ctx, forged, 512), VORN_ERR_ARGUMENT);
  EXPECT_EQ(vorn_hash(forged, 512, "abc", 24, digest), VORN_ERR_ARGUMENT);
  const void *messages[] = {"abc"};
  const size_t lengths[] = {3};
  EXPECT_EQ(vorn_hash_many(forged, 512, 1, messages, lengths, digest),
            VORN_ERR_ARGUMENT);
  vorn_mb mb;
  EXPECT_EQ(vorn_mb_init(&mb, forged, 512), VORN_ERR_ARGUMENT);

  std::vector<unsigned char> got(64), expected(64);
  ASSERT_EQ(vorn_update(&good, message.data() + 100, 900), VORN_OK);
  ASSERT_EQ(vorn_final(&good, got.data()), VORN_OK);
  ASSERT_EQ(vorn_hash(fused, 512, message.data(), 8000, expected.data()),
            VORN_OK);
  EXPECT_EQ(hex(got), hex(expected));
}

TEST(LibvornCxx, WrapperHashesAbc) {
  vorn::Backend backend;
  ASSERT_TRUE(vorn::Backend::open({1280, vorn::Step::EDMC}, backend))
      << vorn::lastError();
  vorn::Hasher h;
  ASSERT_TRUE(h.init(backend, 512));
  ASSERT_TRUE(h.update(std::string_view("a")));
  ASSERT_TRUE(h.update(std::string_view("bc")));
  std::vector<unsigned char> streamed(64), oneShot(64);
  ASSERT_TRUE(h.final(streamed));
  const unsigned char abc[] = {'a', 'b', 'c'};
  ASSERT_TRUE(backend.hash(512, abc, oneShot));
  EXPECT_EQ(hex(streamed.data(), 16), "533f2ce9544f383b7868579c0d65401f");
  EXPECT_EQ(hex(oneShot), hex(streamed));
  std::vector<unsigned char> tooShort(63);
  EXPECT_FALSE(backend.hash(512, abc, tooShort));
  vorn::Backend wrong;
  EXPECT_EQ(vorn::Backend::open({1280, vorn::Step::EDMC}, wrong,
                                "vorn1536_plain").code,
            VORN_ERR_MISMATCH);
}

// ---- where libraries come from --------------------------------------------

// A copy of libvorn in a directory that holds only vorn1280_plain loads that
// one from beside itself and finds no other, although the current directory
// holds every library.
TEST(LibvornLoading, OnlyFromItsOwnDirectory) {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/vorn-libdir-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = fs::canonical(pattern);
  const std::string suffix = ".so." + std::string(VORN_SOVERSION);
  fs::copy_file(VORN_LIBVORN_PATH, dir / ("libvorn" + suffix));
  fs::copy_file(libraryInfo("vorn1280_plain").path,
                dir / ("libvorn1280_plain" + suffix));

  const fs::path cwd = fs::current_path();
  fs::current_path(fs::path(libraryInfo("vorn1536_plain").path).parent_path());
  void *h = dlopen((dir / ("libvorn" + suffix)).c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  auto libraryDir =
      reinterpret_cast<const char *(*)()>(dlsym(h, "vorn_library_dir"));
  auto probe = reinterpret_cast<int (*)(const char *)>(
      dlsym(h, "vorn_backend_probe"));
  auto lastError =
      reinterpret_cast<const char *(*)()>(dlsym(h, "vorn_last_error"));
  ASSERT_TRUE(libraryDir && probe && lastError);

  EXPECT_EQ(std::string(libraryDir()), dir.string());
  EXPECT_EQ(probe("vorn1280_plain"), VORN_OK) << lastError();
  EXPECT_EQ(probe("vorn1536_plain"), VORN_ERR_MISSING);
  const std::string why = lastError();
  EXPECT_NE(why.find((dir / "libvorn1536_plain").string()), std::string::npos)
      << why;
  fs::current_path(cwd);
  // The copy stays loaded: libvorn never unloads a library it handed out.
  fs::remove_all(dir);
}

// A library that is not what its file name says is refused before first
// use, with an error naming the file, and the automatic choice moves on. A
// copy of libvorn sits in a directory where libvorn1280_avx2 holds the DM12
// library vorn1280_avx2_rounds and libvorn1280_avx2_rounds holds the EDMC
// library vorn1280_avx2 (the same state-interface names, other digests).
TEST(LibvornLoading, LibraryUnderAnotherNameIsRefused) {
  if (!cpuHasAvx2()) GTEST_SKIP() << "the swapped libraries need AVX2";
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/vorn-selftest-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = fs::canonical(pattern);
  const std::string suffix = ".so." + std::string(VORN_SOVERSION);
  auto place = [&](const char *from, const char *as) {
    fs::copy_file(libraryInfo(from).path, dir / ("lib" + std::string(as) + suffix));
  };
  fs::copy_file(VORN_LIBVORN_PATH, dir / ("libvorn" + suffix));
  place("vorn1280_avx2_rounds", "vorn1280_avx2");
  place("vorn1280_avx2", "vorn1280_avx2_rounds");
  place("vorn1280_plain", "vorn1280_plain");
  place("vorn1280_plain_dm12", "vorn1280_plain_dm12");

  void *h = dlopen((dir / ("libvorn" + suffix)).c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  auto probe = reinterpret_cast<int (*)(const char *)>(
      dlsym(h, "vorn_backend_probe"));
  auto open = reinterpret_cast<decltype(&vorn_backend_open)>(
      dlsym(h, "vorn_backend_open"));
  auto name = reinterpret_cast<decltype(&vorn_backend_name)>(
      dlsym(h, "vorn_backend_name"));
  auto hash = reinterpret_cast<decltype(&vorn_hash)>(dlsym(h, "vorn_hash"));
  auto lastError =
      reinterpret_cast<const char *(*)()>(dlsym(h, "vorn_last_error"));
  ASSERT_TRUE(probe && open && name && hash && lastError);

  for (const char *swapped : {"vorn1280_avx2", "vorn1280_avx2_rounds"}) {
    EXPECT_EQ(probe(swapped), VORN_ERR_SELFTEST) << swapped;
    const std::string why = lastError();
    EXPECT_NE(why.find((dir / ("lib" + std::string(swapped) + suffix)).string()),
              std::string::npos) << why;
    EXPECT_NE(why.find("self-test"), std::string::npos) << why;
  }
  // The automatic choice passes over them (vorn1280_avx2_fused is absent) and
  // hashes with the portable libraries, whose digests are the reference.
  const struct {
    int step;
    const char *picked;
    const char *digest;  // 512 bits of "abc", first 16 bytes
  } choices[] = {
      {VORN_STEP_EDMC, "vorn1280_plain", "533f2ce9544f383b7868579c0d65401f"},
      {VORN_STEP_DM12, "vorn1280_plain_dm12", "9e11ace1aa87339d4c1695908a787cf7"},
  };
  for (const auto &c : choices) {
    const vorn_backend *b = nullptr;
    ASSERT_EQ(open(1280, c.step, nullptr, &b), VORN_OK) << lastError();
    EXPECT_STREQ(name(b), c.picked);
    unsigned char digest[64];
    ASSERT_EQ(hash(b, 512, "abc", 24, digest), VORN_OK);
    EXPECT_EQ(hex(digest, 16), c.digest);
  }
  fs::remove_all(dir);
}

// The self-test catches a wrong CryptHash and, on its own, a wrong streaming
// path: here an engine whose 12-round permutation is the 6-round one, which
// only the long digests' squeeze uses.
TEST(LibvornSelfTest, CatchesEachPathOnItsOwn) {
  for (const auto &d : libraries()) {
    if (!runnable(d)) continue;
    const Library &library = Library::open(d);
    const lib::Engine e = engineOf(library);
    char why[256] = "";
    EXPECT_TRUE(lib::knownAnswersHold(e, library.cryptHash, d.width, e.dm12,
                                      why, sizeof why))
        << d.name << ": " << why;
    // Claimed as the other block step.
    if (d.width == 1280)
      EXPECT_FALSE(lib::knownAnswersHold(e, library.cryptHash, d.width,
                                         !e.dm12, why, sizeof why))
          << d.name;
    lib::Engine broken = e;
    broken.permute12 = library.ops.permute6;
    EXPECT_FALSE(lib::knownAnswersHold(broken, library.cryptHash, d.width,
                                       e.dm12, why, sizeof why))
        << d.name;
    EXPECT_NE(std::string(why).find("through streaming"), std::string::npos)
        << why;
  }
}

}  // namespace
}  // namespace vorn::test
