// vorn-batch-bench: many messages at once through libvorn's batch hashing,
// in one run on one pinned thread, in three parts:
//
//   1. The kernels by the number of streams, for every library with kernels
//      on several: for 1 to 8 streams of the same length, the library's
//      one-message kernel (or its CryptHash) once per stream, its
//      two-message kernel on pairs (the odd one alone), and one call of its
//      lane kernels, in turns; the fastest for each count gives the
//      crossovers, next to the choice of libvorn's scheduler (the
//      catalogue's FROM).
//   2. vorn_hash_many and the multi-buffer manager (vorn_mb_*, whole
//      messages) against the loop of vorn_hash on the same messages: 1 to 8
//      messages of 1 MiB, and a straggler (a 4 MiB message among seven of
//      4 KiB), 512-bit digests. The goals: neither is ever slower than the
//      loop, and two messages take at most 0.8 (Vorn-1536) and 0.85
//      (Vorn-1280) of the loop's time.
//   3. Batches against SHA-512: eight messages of 1 MiB, 64 of 4 KiB, 512 of
//      64 bytes, every digest length; vorn_hash_many, the loop of vorn_hash
//      and OpenSSL's SHA-512 one message at a time. The goals on eight 1 MiB
//      messages with 512-bit digests: with the AVX-512 eight-lane kernels
//      Vorn-1280 at least 6x and Vorn-1536 at least 7.5x SHA-512; with the
//      AVX2 lane kernels (AVX-512 absent, or hidden by VORN_CPU=-avx512)
//      2.5x and 2x.
//
//   vorn-batch-bench [--cpu N] [--quick] [--csv FILE]
//
// The contenders of each table run in turns, each once per turn, so that all
// see the same load on the machine; the tables give medians of counter
// ticks (and, against SHA-512, the ratio of the fastest turns too: on a
// loaded machine a long turn is more often interrupted than a short one).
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
#include "core/sponge.h"
#include "libvorn/lanes.h"
#include "libvorn/schedule.h"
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

// Runs every contender once per turn, after one untimed turn that warms the
// caches.
void inTurns(std::vector<Contender> &cs, int turns) {
  for (int turn = -1; turn < turns; ++turn)
    for (Contender &c : cs) {
      const uint64_t t0 = vb::ticks();
      c.run();
      const double t = static_cast<double>(vb::ticks() - t0);
      if (turn >= 0) c.ticks.push_back(t);
    }
}

// ---- 1. the kernels by the number of streams

using OneKernel = void (*)(void *, const unsigned char *, uint64_t);
using PairKernel = void (*)(void *, void *, const unsigned char *, const unsigned char *,
                            uint64_t);

// The library's kernels of one rate, by role in its catalogue row.
struct RateKernels {
  OneKernel one = nullptr;
  PairKernel pair = nullptr;
  vorn::lib::LaneAbsorbKernel lanes = nullptr;
  unsigned from = 0, group = 0;  // the catalogue's FROM and GROUP of the lanes
};

RateKernels kernelsOf(const vb::Library &lib, size_t digest) {
  RateKernels k;
  namespace c = vorn::catalog;
  if (const c::KernelSet *set = c::fusedSet(*lib.info))
    k.one = reinterpret_cast<OneKernel>(lib.symbol(set->absorb[digest]));
  if (const c::KernelSet *set = c::statesSet(*lib.info, 2))
    k.pair = reinterpret_cast<PairKernel>(lib.symbol(set->absorb[digest]));
  if (const c::KernelSet *set = c::laneSet(*lib.info, vorn::lib::kLanes)) {
    k.lanes = reinterpret_cast<vorn::lib::LaneAbsorbKernel>(lib.symbol(set->absorb[digest]));
    k.from = set->from;
    k.group = set->group;
  }
  return k;
}

// For 1 to 8 streams of kBlocks blocks each (cached: every turn the same
// blocks): one call per stream, pairs, and the lanes, in turns. Prints
// ticks per block of one stream and which is fastest.
void streamsTable(const vb::Library &lib, int turns) {
  constexpr uint64_t kBlocks = 128;
  const size_t digest = 0;  // 512-bit digests
  const unsigned width = lib.info->width;
  const unsigned rate = vorn::sponge::rateBytes(width / 8, vorn::sponge::kDigestBits[digest]);
  const RateKernels k = kernelsOf(lib, digest);
  if (k.pair == nullptr && k.lanes == nullptr) return;
  std::mt19937_64 rng(5);
  std::vector<std::vector<unsigned char>> data(vorn::lib::kLanes,
                                               std::vector<unsigned char>(kBlocks * rate));
  const unsigned char *messages[vorn::lib::kLanes];
  for (unsigned j = 0; j < vorn::lib::kLanes; ++j) {
    for (auto &b : data[j]) b = static_cast<unsigned char>(rng());
    messages[j] = data[j].data();
  }
  alignas(64) static unsigned char states[vorn::lib::kLanes][256];
  static vorn::lib::LaneStates sliced;
  std::printf("\n%s, rate %u: ticks per block of one stream, %llu blocks a stream, "
              "medians of %d turns\n",
              lib.info->name, rate, static_cast<unsigned long long>(kBlocks), turns);
  std::printf("  %-8s %14s %14s %14s %10s %10s\n", "streams", "one at a time", "in pairs",
              "in the lanes", "fastest", "libvorn");
  // Every count in the first slots; with lanes in groups, also two streams
  // in different groups (slots 0 and `group`).
  struct Row {
    unsigned n, mask;
  };
  std::vector<Row> rows;
  for (unsigned n = 1; n <= vorn::lib::kLanes; ++n) rows.push_back({n, (1u << n) - 1});
  if (k.lanes != nullptr && k.group < vorn::lib::kLanes)
    rows.push_back({2, 1u | 1u << k.group});
  for (const auto &[n, mask] : rows) {
    std::vector<Contender> cs;
    // Without a one-message kernel, the library's CryptHash of the same
    // blocks (one block more, and the squeeze).
    unsigned char digests[vorn::lib::kLanes][64];
    cs.push_back({"one at a time", 0, Feature::kNone, [&, n] {
                    for (unsigned j = 0; j < n; ++j)
                      if (k.one != nullptr) k.one(states[j], messages[j], kBlocks);
                      else lib.cryptHash(512, messages[j], 8 * kBlocks * rate, digests[j]);
                  }, {}});
    if (k.pair != nullptr && k.one != nullptr)
      cs.push_back({"in pairs", 0, Feature::kNone, [&, n] {
                      unsigned j = 0;
                      for (; j + 1 < n; j += 2)
                        k.pair(states[j], states[j + 1], messages[j], messages[j + 1], kBlocks);
                      if (j < n) k.one(states[j], messages[j], kBlocks);
                    }, {}});
    if (k.lanes != nullptr)
      cs.push_back({"in the lanes", 0, Feature::kNone, [&, n] {
                      k.lanes(sliced.words, messages, kBlocks, mask);
                    }, {}});
    inTurns(cs, turns);
    std::string best;
    double bestTicks = 0;
    double cell[3] = {0, 0, 0};
    for (const Contender &c : cs) {
      const double m = vb::median(c.ticks) / (double{kBlocks} * n);
      const int col = c.name == "one at a time" ? 0 : c.name == "in pairs" ? 1 : 2;
      cell[col] = m;
      if (best.empty() || m < bestTicks) best = c.name, bestTicks = m;
    }
    // The scheduler's rule (libvorn/schedule.h).
    const char *chosen =
        k.lanes != nullptr && vorn::lib::lanesTake(mask, k.from, k.group) ? "in the lanes"
        : k.pair != nullptr && n > 1                                        ? "in pairs"
                                                                            : "one at a time";
    auto show = [](double v) {
      char buf[32];
      if (v == 0) return std::string("-");
      std::snprintf(buf, sizeof buf, "%.1f", v);
      return std::string(buf);
    };
    char streams[32];
    std::snprintf(streams, sizeof streams, mask == (1u << n) - 1 ? "%u" : "%u (%02x)", n, mask);
    std::printf("  %-8s %14s %14s %14s %10s %10s\n", streams, show(cell[0]).c_str(),
                show(cell[1]).c_str(), show(cell[2]).c_str(),
                best == "one at a time" ? "one" : best == "in pairs" ? "pairs" : "lanes",
                std::string(chosen) == "one at a time" ? "one"
                : std::string(chosen) == "in pairs"   ? "pairs"
                                                      : "lanes");
  }
}

// ---- 2. against the loop of vorn_hash

struct Mix {
  std::string name;
  std::vector<size_t> lengths;
};

std::vector<Mix> mixes() {
  std::vector<Mix> out;
  for (size_t n = 1; n <= 8; ++n)
    out.push_back({std::to_string(n) + " x 1 MiB", std::vector<size_t>(n, size_t{1} << 20)});
  std::vector<size_t> straggler(8, 4096);
  straggler[3] = size_t{4} << 20;
  out.push_back({"4 MiB among 7 x 4 KiB", straggler});
  return out;
}

// The limit of time against the loop: 0.8 or 0.85 for two messages (Vorn-1536,
// Vorn-1280), else 1.
double limitFor(const Mix &m, int width) {
  if (m.lengths.size() == 2 && m.lengths[0] == m.lengths[1])
    return width == 1536 ? 0.8 : 0.85;
  return 1.0;
}

// Every mix through vorn_hash_many, the manager and the loop, in turns.
// Returns whether every goal is met.
bool loopTable(const std::vector<const vorn_backend *> &backends, int turns, double tps,
               FILE *csv) {
  bool allMet = true;
  std::printf("\nvorn_hash_many and the manager against the loop of vorn_hash, 512-bit "
              "digests (medians of %d turns; time / the loop's time)\n", turns);
  std::printf("  %-24s %-10s %10s %10s %8s %10s %8s %8s\n", "messages", "", "loop t/B",
              "many t/B", "many", "mgr t/B", "manager", "limit");
  for (const vorn_backend *b : backends) {
    vorn_backend_info info;
    vorn_backend_get_info(b, &info);
    for (const Mix &mix : mixes()) {
      const size_t count = mix.lengths.size();
      std::vector<std::vector<unsigned char>> data(count);
      std::vector<const void *> messages;
      std::mt19937_64 rng(2);
      double bytes = 0;
      for (size_t i = 0; i < count; ++i) {
        data[i].resize(mix.lengths[i]);
        for (auto &x : data[i]) x = static_cast<unsigned char>(rng());
        messages.push_back(data[i].data());
        bytes += static_cast<double>(mix.lengths[i]);
      }
      std::vector<unsigned char> digests(count * 64);
      std::vector<vorn_mb_job> jobs(count);
      std::vector<Contender> cs;
      cs.push_back({"loop", 0, Feature::kNone, [&] {
                      for (size_t i = 0; i < count; ++i)
                        if (vorn_hash(b, 512, messages[i], 8 * uint64_t{mix.lengths[i]},
                                      digests.data() + 64 * i) != VORN_OK)
                          die("vorn_hash");
                    }, {}});
      cs.push_back({"hash_many", 0, Feature::kNone, [&] {
                      if (vorn_hash_many(b, 512, count, messages.data(), mix.lengths.data(),
                                         digests.data()) != VORN_OK)
                        die("vorn_hash_many");
                    }, {}});
      cs.push_back({"manager", 0, Feature::kNone, [&] {
                      vorn_mb mb;
                      if (vorn_mb_init(&mb, b, 512) != VORN_OK) die("vorn_mb_init");
                      vorn_mb_job *done = nullptr;
                      for (size_t i = 0; i < count; ++i) {
                        jobs[i] = vorn_mb_job{};
                        jobs[i].data = messages[i];
                        jobs[i].len = mix.lengths[i];
                        jobs[i].flags = VORN_MB_FIRST | VORN_MB_LAST;
                        jobs[i].digest = digests.data() + 64 * i;
                        if (vorn_mb_submit(&mb, &jobs[i], &done) != VORN_OK) die("vorn_mb_submit");
                      }
                      do
                        if (vorn_mb_flush(&mb, &done) != VORN_OK) die("vorn_mb_flush");
                      while (done != nullptr);
                    }, {}});
      inTurns(cs, turns);
      const double loop = vb::median(cs[0].ticks), many = vb::median(cs[1].ticks),
                   mgr = vb::median(cs[2].ticks);
      // Met within 1%, the spread of these medians from run to run: with one
      // message all three run the same kernel on the same bytes (a dedicated
      // loop of 201 turns puts them within 0.4% of each other, either way).
      const double limit = limitFor(mix, info.width);
      const auto within = [&](double r) { return r <= limit + 0.01; };
      const bool met = within(many / loop) && within(mgr / loop);
      allMet &= met;
      std::printf("  %-24s Vorn-%-5d %10.3f %10.3f %8.2f %10.3f %8.2f %8.2f%s\n",
                  mix.name.c_str(), info.width, loop / bytes, many / bytes, many / loop,
                  mgr / bytes, mgr / loop, limit, met ? "" : "  NOT MET");
      if (csv != nullptr)
        for (const Contender &c : cs) {
          const double m = vb::median(c.ticks);
          std::fprintf(csv, "%s,Vorn-%d-512 %s,512,%.4f,%.1f,\n", mix.name.c_str(),
                       info.width, c.name.c_str(), m / bytes, bytes / (m / tps) / (1 << 20));
        }
    }
  }
  std::printf("  goal: never above the loop, two messages at most 0.8 (Vorn-1536) and "
              "0.85 (Vorn-1280) of it, within 1%%: %s\n", allMet ? "met" : "NOT MET");
  return allMet;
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

  // 1. and 2.
  const int kernelTurns = opt.quick ? 7 : 31;
  for (const vb::Library &lib : vb::openLibraries(vb::defaultLibraryDir()))
    if (lib.loaded()) streamsTable(lib, kernelTurns);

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

  bool allMet = loopTable(backends, opt.quick ? 5 : 25, tps, csv);

  std::mt19937_64 rng(1);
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
      const int turns = opt.quick ? 7 : 25;
      inTurns(cs, turns);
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
