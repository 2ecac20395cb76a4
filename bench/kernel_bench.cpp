// vorn-kernel-bench: core cycles per call of every Permute entry point and
// every exported kernel of every Vorn library this build has (Google
// Benchmark), cycles per block for the fused absorbing kernels (for the
// eight-lane kernels per block of all eight streams, for the two-message
// kernels per block of both), the measured
// latencies of the instructions the vector round is made of, and for
// vorn_permute12 and the fused kernels the ratio of measured cycles to the
// dependency-chain bound of bench/bound.h.
//
//   vorn-kernel-bench [--libdir=DIR] [--cpu=N] [Google Benchmark flags]
//
// Each benchmark iteration is a batch of calls timed with the time-stamp
// counter; the counters are medians over the batches, converted to core
// cycles with the calibration of bench/support.h. The reported Time is that
// of a batch (16 calls, or one call of 64 blocks); items_per_second counts
// calls (blocks).
#include <benchmark/benchmark.h>
#include <sched.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bench/bound.h"
#include "bench/support.h"
#include "libvorn/lanes.h"
#include "core/sponge.h"

namespace vb = vorn::bench;

namespace {

double gTicksPerSecond = 0;
vb::CoreClock gClock;  // no figure in core cycles unless trusted
vb::Latencies gLatencies{};
vb::Avx512Latencies gAvx512{};  // zero where the processor lacks AVX-512

using Permute = void (*)(void *);
using PermuteN = void (*)(void *, unsigned);
using Absorb = void (*)(void *, const unsigned char *, uint64_t);
using RoundWithRow = void (*)(void *, const void *);

// Runs `batch` units of work per iteration (calls, or blocks of one call) and
// reports median core cycles per unit; with a bound, also measured/bound.
template <class Work>
void timeBatches(benchmark::State &state, int units, Work work, double bound) {
  std::vector<double> perUnit;
  for (auto _ : state) {
    const uint64_t t0 = vb::ticks();
    work();
    const uint64_t t1 = vb::ticks();
    perUnit.push_back(static_cast<double>(t1 - t0) / units);
    state.SetIterationTime(static_cast<double>(t1 - t0) / gTicksPerSecond);
  }
  state.SetItemsProcessed(state.iterations() * units);
  const double ticks = vb::median(perUnit);
  state.counters["ticks"] = ticks;
  if (!gClock.trusted()) return;
  const double cycles = ticks / gClock.ticksPerCycle;
  state.counters["cycles"] = cycles;
  if (bound > 0) {
    state.counters["bound"] = bound;
    state.counters["measured/bound"] = cycles / bound;
  }
}

struct alignas(64) StateBuffer {
  unsigned char bytes[256];
  StateBuffer() {
    std::mt19937_64 rng(7);
    for (auto &b : bytes) b = static_cast<unsigned char>(rng());
  }
};

constexpr int kCallsPerBatch = 16;
constexpr int kBlocksPerCall = 64;

// Times batches of kCallsPerBatch calls of `call` on one State.
template <class State, class Call>
void addCalls(const std::string &name, double bound, Call call) {
  benchmark::RegisterBenchmark(name.c_str(), [call, bound](benchmark::State &s) {
    State st{};
    timeBatches(
        s, kCallsPerBatch,
        [&] {
          for (int i = 0; i < kCallsPerBatch; ++i) call(st);
          benchmark::DoNotOptimize(st);
        },
        bound);
  })->UseManualTime();
}

void addPermute(const std::string &name, Permute fn, double bound = 0) {
  addCalls<StateBuffer>(name, bound, [fn](StateBuffer &st) { fn(st.bytes); });
}

void addPermuteN(const std::string &name, PermuteN fn, unsigned rounds) {
  addCalls<StateBuffer>(name, 0, [fn, rounds](StateBuffer &st) { fn(st.bytes, rounds); });
}

void addAbsorb(const std::string &name, Absorb fn, unsigned rate, double bound) {
  benchmark::RegisterBenchmark(name.c_str(), [fn, rate, bound](benchmark::State &s) {
    StateBuffer st;
    std::vector<unsigned char> blocks(size_t{rate} * kBlocksPerCall);
    std::mt19937_64 rng(3);
    for (auto &b : blocks) b = static_cast<unsigned char>(rng());
    timeBatches(
        s, kBlocksPerCall,
        [&] {
          fn(st.bytes, blocks.data(), kBlocksPerCall);
          benchmark::DoNotOptimize(st.bytes);
        },
        bound);
    s.counters["bytes/block"] = rate;
  })->UseManualTime();
}

// The eight-lane kernels, on eight lane-sliced states (libvorn/lanes.h).
using vorn::lib::kAllLanes;
using vorn::lib::kLanes;
using LaneAbsorb = vorn::lib::LaneAbsorbKernel;
using LanePermute = vorn::lib::LanePermuteKernel;

// Cycles per block of all eight streams, each with its own blocks, all
// eight streams in the lane mask; ticks/byte counts the bytes of the eight.
void addLaneAbsorb(const std::string &name, LaneAbsorb fn, unsigned rate) {
  benchmark::RegisterBenchmark(name.c_str(), [fn, rate](benchmark::State &s) {
    vorn::lib::LaneStates st{};
    std::vector<unsigned char> blocks(kLanes * size_t{rate} * kBlocksPerCall);
    std::mt19937_64 rng(3);
    for (auto &b : blocks) b = static_cast<unsigned char>(rng());
    const unsigned char *messages[kLanes];
    for (unsigned j = 0; j < kLanes; ++j)
      messages[j] = blocks.data() + size_t{j} * rate * kBlocksPerCall;
    timeBatches(
        s, kBlocksPerCall,
        [&] {
          fn(st.words, messages, kBlocksPerCall, kAllLanes);
          benchmark::DoNotOptimize(st.words);
        },
        0);
    s.counters["bytes/block"] = kLanes * rate;
    s.counters["ticks/byte"] = s.counters["ticks"] / (double{kLanes} * rate);
  })->UseManualTime();
}

void addLanePermute(const std::string &name, LanePermute fn) {
  addCalls<vorn::lib::LaneStates>(
      name, 0, [fn](vorn::lib::LaneStates &st) { fn(st.words, kAllLanes); });
}

// The two-message kernels on two states, 64 blocks of each per call;
// cycles per block of both, ticks/byte counts the bytes of the two.
using PairAbsorb = void (*)(void *, void *, const unsigned char *, const unsigned char *,
                            uint64_t);
void addPairAbsorb(const std::string &name, PairAbsorb fn, unsigned rate) {
  benchmark::RegisterBenchmark(name.c_str(), [fn, rate](benchmark::State &s) {
    StateBuffer st[2];
    std::vector<unsigned char> blocks(2 * size_t{rate} * kBlocksPerCall);
    std::mt19937_64 rng(3);
    for (auto &b : blocks) b = static_cast<unsigned char>(rng());
    timeBatches(
        s, kBlocksPerCall,
        [&] {
          fn(st[0].bytes, st[1].bytes, blocks.data(), blocks.data() + rate * kBlocksPerCall,
             kBlocksPerCall);
          benchmark::DoNotOptimize(st);
        },
        0);
    s.counters["bytes/block"] = 2 * rate;
    s.counters["ticks/byte"] = s.counters["ticks"] / (2.0 * rate);
  })->UseManualTime();
}

void addRoundWithRow(const std::string &name, RoundWithRow fn) {
  addCalls<StateBuffer>(name, 0, [fn](StateBuffer &st) {
    alignas(32) static constexpr uint64_t row[4] = {vorn::RC[11], 0, 0, 0};
    fn(st.bytes, row);
  });
}

void registerLibrary(const vb::Library &lib) {
  const std::string base = std::string(lib.info->name) + "/";
  const std::string p = lib.info->prefix;
  auto sym = [&](const std::string &n) {
    void *f = lib.symbol(n);
    if (f == nullptr) {
      std::fprintf(stderr, "%s does not export %s\n", lib.info->name, n.c_str());
      std::exit(1);
    }
    return f;
  };
  addPermute(base + p + "_Permute_12rounds",
             reinterpret_cast<Permute>(sym(p + "_Permute_12rounds")));
  addPermute(base + p + "_Permute_6rounds",
             reinterpret_cast<Permute>(sym(p + "_Permute_6rounds")));
  for (unsigned n : {1u, 6u, 12u})
    addPermuteN(base + p + "_Permute_Nrounds/" + std::to_string(n),
                reinterpret_cast<PermuteN>(sym(p + "_Permute_Nrounds")), n);

  // Every kernel by its role in the catalogue's kernel sets; the sets this
  // file knows a dependency-chain bound for (bench/bound.h) report it.
  const vb::RoundChain chain(gLatencies);
  const unsigned width = lib.info->width;
  const double avx512Round = gAvx512.tern > 0 ? vb::avx512RoundBound(gAvx512, width) : 0;
  for (const vorn::catalog::KernelSet *const *it = lib.info->kernelSets; *it != nullptr;
       ++it) {
    const vorn::catalog::KernelSet &set = **it;
    const bool round = set.kind == vorn::catalog::kRoundKernels;
    const bool avx512 = set.kind == vorn::catalog::kAvx512Kernels;
    // The bound of the last `count` rounds.
    auto bound = [&](unsigned count) {
      return round ? chain.rounds(count) : avx512 ? count * avx512Round : 0;
    };
    if (set.lanes != 0) {
      addLanePermute(base + set.permute12,
                     reinterpret_cast<LanePermute>(sym(set.permute12)));
      for (size_t i = 0; i < std::size(vorn::sponge::kDigestBits); ++i) {
        const unsigned rate = vorn::sponge::rateBytes(width / 8, vorn::sponge::kDigestBits[i]);
        addLaneAbsorb(base + set.absorb[i] + " (per block of eight)",
                      reinterpret_cast<LaneAbsorb>(sym(set.absorb[i])), rate);
      }
      continue;
    }
    if (set.states > 1) {
      for (size_t i = 0; i < std::size(vorn::sponge::kDigestBits); ++i) {
        const unsigned rate = vorn::sponge::rateBytes(width / 8, vorn::sponge::kDigestBits[i]);
        addPairAbsorb(base + set.absorb[i] + " (per block of both)",
                      reinterpret_cast<PairAbsorb>(sym(set.absorb[i])), rate);
      }
      continue;
    }
    if (set.permute12 != nullptr)
      addPermute(base + set.permute12, reinterpret_cast<Permute>(sym(set.permute12)),
                 bound(12));
    if (set.permute6 != nullptr)
      addPermute(base + set.permute6, reinterpret_cast<Permute>(sym(set.permute6)),
                 bound(6));
    if (set.permuteN != nullptr)
      for (unsigned n : {1u, 12u})
        addPermuteN(base + set.permuteN + "/" + std::to_string(n),
                    reinterpret_cast<PermuteN>(sym(set.permuteN)), n);
    for (unsigned k = 12; k >= 1; --k)
      if (set.rounds[k - 1] != nullptr)
        addPermute(base + set.rounds[k - 1],
                   reinterpret_cast<Permute>(sym(set.rounds[k - 1])));
    if (set.roundWithRow != nullptr)
      addRoundWithRow(base + set.roundWithRow,
                      reinterpret_cast<RoundWithRow>(sym(set.roundWithRow)));
    for (size_t i = 0; i < std::size(vorn::sponge::kDigestBits); ++i) {
      if (set.absorb[i] == nullptr) continue;
      const unsigned rate = vorn::sponge::rateBytes(width / 8, vorn::sponge::kDigestBits[i]);
      const double bound = set.kind == vorn::catalog::kFusedKernels ? chain.perFusedBlock(rate / 32)
                           : avx512 && avx512Round > 0 ? vb::avx512BlockBound(gAvx512, width)
                                                       : 0;
      addAbsorb(base + set.absorb[i] + " (per block)",
                reinterpret_cast<Absorb>(sym(set.absorb[i])), rate, bound);
    }
  }
}

// Measures the named probe in core cycles, appends "NAME cycles" to the
// list shown in the report, and gives the latency rounded to whole cycles
// (at least one) for the bound.
struct LatencyMeter {
  std::span<const vb::LatencyProbe> probes;
  std::string &measured;

  double operator()(const char *name) const {
    for (const vb::LatencyProbe &p : probes)
      if (std::strcmp(p.name, name) == 0) {
        const double cycles = p.measure() / gClock.ticksPerCycle;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s%s %.2f", measured.empty() ? "" : ", ",
                      name, cycles);
        measured += buf;
        return std::max(1.0, std::round(cycles));
      }
    std::abort();
  }
};

}  // namespace

int main(int argc, char **argv) {
  std::string libdir = vb::defaultLibraryDir();
  int cpu = -1;
  std::vector<char *> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--libdir=", 9) == 0) libdir = argv[i] + 9;
    else if (std::strncmp(argv[i], "--cpu=", 6) == 0) cpu = std::atoi(argv[i] + 6);
    else args.push_back(argv[i]);
  }
  int nargs = static_cast<int>(args.size());
  if (cpu < 0) cpu = sched_getcpu();
  const bool pinned = vb::pinToCpu(cpu);

  vb::warmUp(0.3);
  gTicksPerSecond = vb::ticksPerSecond();
  gClock = vb::calibrateCoreClock(gTicksPerSecond);
  benchmark::AddCustomContext("machine", vb::cpuModel());
  benchmark::AddCustomContext("compiler", vb::compilerVersion());
  benchmark::AddCustomContext(
      "thread", (pinned ? "pinned to processor " : "NOT pinned, on processor ") +
                    std::to_string(cpu));
  char buf[160];
  std::snprintf(buf, sizeof buf, "%.0f MHz counter, ", gTicksPerSecond / 1e6);
  benchmark::AddCustomContext("clock", buf + gClock.describe());

  // Latencies of the round's instructions on this processor, in core cycles,
  // rounded to whole cycles for the bound: only with a trusted clock.
  const bool avx2 = vb::cpuHasAvx2() && gClock.trusted();
  if (avx2) {
    std::string measured;
    const LatencyMeter latency{vb::latencyProbes(), measured};
    gLatencies.xor_ = latency("VPXOR");
    latency("VPXOR (memory)");
    gLatencies.andn = latency("VPANDN");
    gLatencies.or_ = latency("VPOR");
    gLatencies.shift = std::max(latency("VPSLLQ"), latency("VPSRLQ"));
    gLatencies.shufb = latency("VPSHUFB");
    gLatencies.permq = latency("VPERMQ");
    benchmark::AddCustomContext("latency (core cycles)", measured);
    const vb::RoundChain chain(gLatencies);
    std::snprintf(buf, sizeof buf,
                  "%.0f cycles per round in a chain, %.0f for 12 rounds, "
                  "%.0f per block of a fused kernel (boundary plane 2)",
                  chain.perRound(), chain.rounds(12), chain.perFusedBlock(2));
    benchmark::AddCustomContext("bound", buf);
    const vb::RoundChain nominal(vb::Latencies{1, 1, 1, 1, 1, 3});
    std::snprintf(buf, sizeof buf,
                  "%.0f cycles per round (%.0f for 12 rounds) if logic, shifts and "
                  "VPSHUFB took 1 cycle and VPERMQ 3",
                  nominal.perRound(), nominal.rounds(12));
    benchmark::AddCustomContext("bound, other cores", buf);
  }

  if (vorn::catalog::cpuHas(vorn::catalog::Feature::kAvx512) && gClock.trusted()) {
    std::string measured;
    const LatencyMeter latency{vb::avx512LatencyProbes(), measured};
    gAvx512.tern = latency("VPTERNLOGQ");
    latency("VPTERNLOGQ+MOV");
    gAvx512.rotate = latency("VPROLQ");
    gAvx512.alignZmm = latency("VALIGNQ zmm");
    gAvx512.alignYmm = latency("VALIGNQ ymm");
    benchmark::AddCustomContext("AVX-512 latency (core cycles)", measured);
    std::snprintf(buf, sizeof buf,
                  "%.0f cycles per round (Vorn-1280), %.0f (Vorn-1536); per block of "
                  "a fused kernel %.0f and %.0f",
                  vb::avx512RoundBound(gAvx512, 1280), vb::avx512RoundBound(gAvx512, 1536),
                  vb::avx512BlockBound(gAvx512, 1280), vb::avx512BlockBound(gAvx512, 1536));
    benchmark::AddCustomContext("AVX-512 bound", buf);
  }

  for (const vb::Library &lib : vb::openLibraries(libdir)) {
    if (!lib.loaded()) {
      benchmark::AddCustomContext(lib.info->name, lib.unavailable);
      continue;
    }
    registerLibrary(lib);
  }

  benchmark::Initialize(&nargs, args.data());
  if (benchmark::ReportUnrecognizedArguments(nargs, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
