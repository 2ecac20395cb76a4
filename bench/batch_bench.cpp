// vorn-batch-bench: many messages at once through libvorn's vorn_hash_many,
// against the same messages one call at a time (vorn_hash on the same
// library) and OpenSSL's SHA-512, in one run on one pinned thread.
//
//   vorn-batch-bench [--cpu N] [--quick] [--csv FILE]
//
// Batches: eight messages of 1 MiB, 64 of 4 KiB, 512 of 64 bytes. For every
// batch and digest length the contenders run in turns, each hashing the whole
// batch once per turn, so that all see the same load on the machine; the
// table gives the median ticks per byte and each contender's speed relative
// to SHA-512 (median of SHA-512 / median of the contender, and the same of
// the fastest turns: on a loaded machine a long turn is more often
// interrupted than a short one, which the medians show). The goals on
// eight 1 MiB messages with 512-bit digests: with the AVX-512 eight-lane
// kernels Vorn-1280 at least 6x and Vorn-1536 at least 7.5x SHA-512; with
// the AVX2 lane kernels (AVX-512 absent, or hidden by VORN_CPU=-avx512)
// 2.5x and 2x.
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/support.h"
#include "vorn/vorn.h"

namespace vb = vorn::bench;

namespace {

struct Batch {
  const char *name;
  size_t count, length;
};
constexpr Batch kBatches[] = {
    {"8 x 1 MiB", 8, size_t{1} << 20},
    {"64 x 4 KiB", 64, 4096},
    {"512 x 64 B", 512, 64},
};

struct Goal {
  int width;
  vorn::catalog::Feature needs;  // what the library hashing needs
  double atLeast;  // times SHA-512, eight 1 MiB messages, 512-bit digests
};
using vorn::catalog::Feature;
constexpr Goal kGoals[] = {{1280, Feature::kAvx512, 6.0},
                           {1536, Feature::kAvx512, 7.5},
                           {1280, Feature::kAvx2, 2.5},
                           {1536, Feature::kAvx2, 2.0}};

// What the catalogue says the library needs.
Feature needsOf(const vorn_backend *b) {
  for (const vorn::catalog::Entry &e : vorn::catalog::kLibraries)
    if (std::string(e.name) == vorn_backend_name(b)) return e.needs;
  return Feature::kNone;
}

struct Options {
  std::string csv;
  int cpu = -1;
  bool quick = false;
};

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: vorn-batch-bench [--cpu N] [--quick] [--csv FILE]\n");
  std::exit(2);
}

Options parse(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") o.quick = true;
    else if (a == "--cpu" && i + 1 < argc) o.cpu = std::atoi(argv[++i]);
    else if (a == "--csv" && i + 1 < argc) o.csv = argv[++i];
    else usage();
  }
  return o;
}

// One way to hash a whole batch.
struct Contender {
  std::string name;
  int width = 0;  // 0: not Vorn, or no goal
  Feature needs = Feature::kNone;
  std::function<void()> run;
  std::vector<double> ticks;  // one per turn
};

[[noreturn]] void die(const char *what) {
  std::fprintf(stderr, "vorn-batch-bench: %s: %s\n", what, vorn_last_error());
  std::exit(1);
}

}  // namespace

int main(int argc, char **argv) {
  const Options opt = parse(argc, argv);
  const int cpu = opt.cpu >= 0 ? opt.cpu : sched_getcpu();
  const bool pinned = vb::pinToCpu(cpu);
  std::printf("vorn-batch-bench\n");
  std::printf("machine:   %s, %ld processors\n", vb::cpuModel().c_str(),
              sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("OpenSSL:   %s\n", OpenSSL_version(OPENSSL_VERSION));
  std::printf("thread:    %s processor %d\n", pinned ? "pinned to" : "NOT pinned, on", cpu);
  // Other work on the machine moves SHA-512 more than the vector kernels, and
  // so every ratio: the load goes with the figures.
  if (FILE *f = std::fopen("/proc/loadavg", "r")) {
    char line[128];
    if (std::fgets(line, sizeof line, f) != nullptr) std::printf("load:      %s", line);
    std::fclose(f);
  }
  vb::warmUp(0.3);
  const double tps = vb::ticksPerSecond();
  std::printf("counter:   %.0f MHz time-stamp counter; %s\n", tps / 1e6,
              vb::calibrateCoreClock(tps).describe().c_str());

  // Per width the first library in the automatic order with eight-lane
  // kernels (the catalogue's) that this processor runs, else libvorn's
  // automatic choice (whose vorn_hash_many then loops).
  std::vector<const vorn_backend *> backends;
  for (int width : {1280, 1536}) {
    const vorn_backend *b = nullptr;
    for (unsigned rank = 1; b == nullptr && rank <= vorn::catalog::kLibraryCount; ++rank)
      for (const vorn::catalog::Entry &e : vorn::catalog::kLibraries)
        if (static_cast<int>(e.width) == width && e.step == vorn::catalog::Step::EDMC &&
            e.autoRank == rank && vorn::catalog::laneSet(e, 8) != nullptr &&
            vorn_backend_open(width, VORN_STEP_EDMC, e.name, &b) == VORN_OK)
          break;
    if (b == nullptr && vorn_backend_open(width, VORN_STEP_EDMC, nullptr, &b) != VORN_OK)
      die("no backend");
    backends.push_back(b);
    std::printf("Vorn-%d:  %s\n", width, vorn_backend_name(b));
  }

  const EVP_MD *sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  if (sha512 == nullptr || ctx == nullptr) {
    std::fprintf(stderr, "vorn-batch-bench: no SHA-512 in this OpenSSL\n");
    return 1;
  }

  FILE *csv = nullptr;
  if (!opt.csv.empty() && (csv = std::fopen(opt.csv.c_str(), "w")) == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", opt.csv.c_str());
    return 1;
  }
  if (csv != nullptr)
    std::fprintf(csv, "batch,contender,digest_bits,ticks_per_byte,mib_per_s,"
                      "times_sha512\n");

  std::mt19937_64 rng(1);
  bool allMet = true;
  for (const Batch &batch : kBatches) {
    // Distinct buffers, as distinct files or chunks would be.
    std::vector<std::vector<unsigned char>> data(batch.count);
    std::vector<const void *> messages;
    for (auto &m : data) {
      m.resize(batch.length);
      for (auto &b : m) b = static_cast<unsigned char>(rng());
      messages.push_back(m.data());
    }
    const std::vector<size_t> lengths(batch.count, batch.length);
    std::vector<unsigned char> digests(batch.count * 128);
    const double bytes = static_cast<double>(batch.count * batch.length);

    for (int bits : {512, 768, 1024}) {
      std::vector<Contender> cs;
      cs.push_back({"SHA-512", 0, Feature::kNone, [&] {
                      unsigned int n = 0;
                      for (size_t i = 0; i < batch.count; ++i)
                        if (EVP_DigestInit_ex2(ctx, sha512, nullptr) != 1 ||
                            EVP_DigestUpdate(ctx, messages[i], lengths[i]) != 1 ||
                            EVP_DigestFinal_ex(ctx, digests.data() + 64 * i, &n) != 1)
                          std::abort();
                    }, {}});
      for (const vorn_backend *b : backends) {
        vorn_backend_info info;
        vorn_backend_get_info(b, &info);
        const std::string tag = "Vorn-" + std::to_string(info.width) + "-" +
                                std::to_string(bits);
        cs.push_back({tag + " hash_many", info.width, needsOf(b), [&, b] {
                        if (vorn_hash_many(b, bits, batch.count, messages.data(),
                                           lengths.data(), digests.data()) != VORN_OK)
                          die("vorn_hash_many");
                      }, {}});
        cs.push_back({tag + " one by one", 0, Feature::kNone, [&, b] {
                        for (size_t i = 0; i < batch.count; ++i)
                          if (vorn_hash(b, bits, messages[i], 8 * uint64_t{lengths[i]},
                                        digests.data() + 128 * i) != VORN_OK)
                            die("vorn_hash");
                      }, {}});
      }
      // Turns: every contender hashes the batch once per turn, after one
      // untimed turn that warms the caches.
      const int turns = opt.quick ? 7 : 25;
      for (int turn = -1; turn < turns; ++turn)
        for (Contender &c : cs) {
          const uint64_t t0 = vb::ticks();
          c.run();
          const double t = static_cast<double>(vb::ticks() - t0);
          if (turn >= 0) c.ticks.push_back(t);
        }
      const double sha = vb::median(cs[0].ticks);
      std::printf("\n%s, %d-bit digests (medians of %d turns)\n", batch.name, bits, turns);
      std::printf("  %-28s %12s %12s %12s %12s\n", "contender", "ticks/byte", "MiB/s",
                  "x SHA-512", "(fastest)");
      const double shaFastest = *std::min_element(cs[0].ticks.begin(), cs[0].ticks.end());
      for (const Contender &c : cs) {
        const double m = vb::median(c.ticks);
        const double fastest = *std::min_element(c.ticks.begin(), c.ticks.end());
        const double mibs = bytes / (m / tps) / (1 << 20);
        std::printf("  %-28s %12.3f %12.1f %12.2f %12.2f\n", c.name.c_str(), m / bytes,
                    mibs, sha / m, shaFastest / fastest);
        if (csv != nullptr)
          std::fprintf(csv, "%s,%s,%d,%.4f,%.1f,%.3f\n", batch.name, c.name.c_str(),
                       bits, m / bytes, mibs, sha / m);
        if (&batch == &kBatches[0] && bits == 512 && c.width != 0)
          for (const Goal &g : kGoals)
            if (g.width == c.width && g.needs == c.needs) {
              const bool met = sha / m >= g.atLeast;
              allMet &= met;
              std::printf("  goal: %s at least %.1fx SHA-512: %.2fx, %s\n",
                          c.name.c_str(), g.atLeast, sha / m, met ? "met" : "NOT MET");
            }
      }
    }
  }
  if (csv != nullptr) {
    std::fclose(csv);
    std::printf("\nCSV written to %s\n", opt.csv.c_str());
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(const_cast<EVP_MD *>(sha512));
  std::printf("\n%s\n", allMet ? "all batch goals met" : "a batch goal is NOT MET");
  return 0;
}
