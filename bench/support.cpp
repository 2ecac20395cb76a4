/*
 * Opens the Vorn libraries for the benchmarks and supplies the timing figures that turn time-stamp
 * counter ticks into core cycles. A caller pins its thread and warms the processor first, then
 * passes the result of ticksPerSecond to calibrateCoreClock. A latency probe gives ticks per
 * instruction, which mean cycles only after division by the ticksPerCycle of a trusted clock. The
 * repeated timings are reduced by median, so a run disturbed by an interrupt does not shift the
 * figure.
 */
#include "bench/support.h"

#include <dlfcn.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace vorn::bench {

namespace {

bool fileExists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::span<const catalog::Entry> libraries() { return catalog::kLibraries; }

// The environment variable wins over the directory compiled in, so a run can be pointed at other
// libraries without a rebuild.
std::string defaultLibraryDir() {
  if (const char *dir = std::getenv("VORN_BENCH_LIBDIR")) return dir;
  return VORN_BENCH_LIBDIR;
}

bool cpuHasAvx2() { return catalog::cpuHas(catalog::Feature::kAvx2); }

// A library that was not opened has a null handle and gives nullptr here without reaching the
// loader.
void *Library::symbol(const std::string &name) const {
  char found[128];
  return handle ? loader::find(handle, nullptr, name.c_str(), found) : nullptr;
}

// Gives one element per catalogue entry, in table order, opened or not. The handle is stored only
// after resolve succeeds, so loaded() also means that the required exports were found.
std::vector<Library> openLibraries(const std::string &dir) {
  std::vector<Library> out;
  for (const catalog::Entry &info : catalog::kLibraries) {
    Library lib;
    lib.info = &info;
    lib.path = dir + "/lib" + info.name + ".so";
    // The order decides which reason is reported: a missing file counts as absent even if the
    // processor also lacks the feature. The feature test precedes the open, because opening a
    // library can already run its initialisers.
    if (!fileExists(lib.path)) {
      lib.unavailable = "absent (not built yet)";
    } else if (!catalog::cpuHas(info.needs)) {
      lib.unavailable = std::string("needs ") + catalog::featureName(info.needs) +
                        ", which this processor lacks";
    } else if (void *h = loader::open(lib.path.c_str())) {
      loader::Exports x{};
      char missing[128];
      if (loader::resolve(h, info.prefix, x, missing)) {
        lib.handle = h;
        lib.cryptHash = x.cryptHash;
      } else {
        lib.unavailable = std::string("does not export ") + missing;
      }
    } else {
      lib.unavailable = std::string("cannot be loaded: ") + dlerror();
    }
    out.push_back(std::move(lib));
  }
  return out;
}

// The 0 given to sched_setaffinity means the calling thread. With glibc, CPU_SET ignores a number
// outside the set; the mask then stays empty, the kernel refuses it and the result is false.
bool pinToCpu(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

void warmUp(double seconds) {
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::duration<double>(seconds);
  // Volatile forces each load and store, so the compiler cannot drop the loop that keeps the core
  // busy.
  volatile uint64_t sink = 0;
  while (std::chrono::steady_clock::now() < end)
    for (int i = 0; i < 10000; ++i) sink = sink + i;
}

double ticksPerSecond() {
  using clock = std::chrono::steady_clock;
  std::vector<double> rates;
  // Five windows of at least 20 ms each. The counter is read inside the two clock readings, so the
  // cost of reading the clock enters the divisor, but it is tiny against 20 ms.
  for (int i = 0; i < 5; ++i) {
    const auto t0 = clock::now();
    const uint64_t c0 = ticks();
    while (clock::now() - t0 < std::chrono::milliseconds(20)) {
    }
    const uint64_t c1 = ticks();
    const auto t1 = clock::now();
    rates.push_back(static_cast<double>(c1 - c0) /
                    std::chrono::duration<double>(t1 - t0).count());
  }
  return median(rates);
}

// A dependent chain of 100 instructions per step, run `steps` times; the
// registers it touches are declared clobbered.
#define VORN_CHAIN(fn, insn, ...)                                         \
  static void fn(uint64_t steps) {                                         \
    for (uint64_t i = 0; i < steps; ++i)                                   \
      asm volatile(".rept 100\n\t" insn "\n\t.endr" ::: __VA_ARGS__);      \
  }

namespace {

alignas(32) const unsigned char kOperand[32] = {1, 2, 3, 4, 5, 6, 7, 0};

// Each instruction reads the register that the previous one wrote, which forces them to run one
// after another. The registers are never set beforehand, since only the time matters and not the
// result.
VORN_CHAIN(chainXor, "vpxor %%ymm1, %%ymm0, %%ymm0", "xmm0", "xmm1")
VORN_CHAIN(chainAndn, "vpandn %%ymm1, %%ymm0, %%ymm0", "xmm0", "xmm1")
VORN_CHAIN(chainOr, "vpor %%ymm1, %%ymm0, %%ymm0", "xmm0", "xmm1")
VORN_CHAIN(chainShl, "vpsllq $5, %%ymm0, %%ymm0", "xmm0")
VORN_CHAIN(chainShr, "vpsrlq $59, %%ymm0, %%ymm0", "xmm0")
VORN_CHAIN(chainShufb, "vpshufb %%ymm1, %%ymm0, %%ymm0", "xmm0", "xmm1")
VORN_CHAIN(chainPermq, "vpermq $0x93, %%ymm0, %%ymm0", "xmm0")
// AVX-512 (run only where the processor has it). A vpternlogq whose chain
// runs through the destination, and one whose chain runs through a source.
VORN_CHAIN(chainTernDst, "vpternlogq $0x96, %%zmm2, %%zmm1, %%zmm0", "xmm0",
           "xmm1", "xmm2")
VORN_CHAIN(chainTernSrc, "vpternlogq $0x96, %%zmm0, %%zmm1, %%zmm2\n\t"
           "vmovdqa64 %%zmm2, %%zmm0", "xmm0", "xmm1", "xmm2")
VORN_CHAIN(chainProlq, "vprolq $5, %%zmm0, %%zmm0", "xmm0")
VORN_CHAIN(chainAlignZ, "valignq $5, %%zmm0, %%zmm0, %%zmm0", "xmm0")
VORN_CHAIN(chainAlignY, "valignq $3, %%ymm0, %%ymm0, %%ymm0", "xmm0")

// The core clock's chains: every operand a register, whose value the
// processor learns only when the chain runs, so that nothing can be folded
// while renaming.
void chainAdd(uint64_t steps) {
  uint64_t acc = 0;
  const uint64_t step = steps | 1;
  for (uint64_t i = 0; i < steps; ++i)
    asm volatile(".rept 100\n\taddq %1, %0\n\t.endr" : "+r"(acc) : "r"(step));
}
void chainMul(uint64_t steps) {
  uint64_t acc = 1;
  // Setting the low bit keeps the product odd, hence never zero. With the even factor 2000 = 16 *
  // 125, sixteen multiplications would gather 64 factors of two and leave zero in 64 bits.
  const uint64_t factor = steps | 1;
  for (uint64_t i = 0; i < steps; ++i)
    asm volatile(".rept 100\n\timulq %1, %0\n\t.endr" : "+r"(acc) : "r"(factor));
}

// The memory operand of a constant, as the kernels read their constant rows.
void chainXorMem(uint64_t steps) {
  // Only ymm0 links the instructions. The load address depends on no earlier result, so loads can
  // overlap and their latency stays out of the chain.
  for (uint64_t i = 0; i < steps; ++i)
    asm volatile(".rept 100\n\tvpxor %0, %%ymm0, %%ymm0\n\t.endr"
                 :
                 : "m"(kOperand)
                 : "xmm0");
}

// Ticks per instruction of a chain: the median of repeated runs.
double perInstruction(void (*chain)(uint64_t)) {
  constexpr uint64_t kSteps = 2000;
  std::vector<double> runs;
  // An untimed run first, so that the timed ones find the code in the caches.
  chain(kSteps);
  for (int r = 0; r < 31; ++r) {
    const uint64_t t0 = ticks();
    chain(kSteps);
    const uint64_t t1 = ticks();
    // One run is 2000 * 100 = 200,000 repeats. Where a repeat holds two instructions, as in
    // chainTernSrc, the figure covers the pair.
    runs.push_back(static_cast<double>(t1 - t0) / (kSteps * 100));
  }
  // The chains leave the upper register halves in use, which can slow SSE code that runs later.
  // This instruction itself needs AVX, so callers check the processor before any probe.
  asm volatile("vzeroupper");
  return median(runs);
}

// Binds the chain at compile time, because LatencyProbe::measure is a plain function pointer
// without parameters.
template <void (*Chain)(uint64_t)>
double probe() {
  return perInstruction(Chain);
}

// The names are lookup keys: bench/kernel_bench.cpp compares them exactly and aborts on one it
// cannot find.
const LatencyProbe kProbes[] = {
    {"VPXOR", "vpxor ymm, ymm, ymm", probe<chainXor>},
    {"VPXOR (memory)", "vpxor m256, ymm, ymm", probe<chainXorMem>},
    {"VPANDN", "vpandn ymm, ymm, ymm", probe<chainAndn>},
    {"VPOR", "vpor ymm, ymm, ymm", probe<chainOr>},
    {"VPSLLQ", "vpsllq imm, ymm, ymm", probe<chainShl>},
    {"VPSRLQ", "vpsrlq imm, ymm, ymm", probe<chainShr>},
    {"VPSHUFB", "vpshufb ymm, ymm, ymm", probe<chainShufb>},
    {"VPERMQ", "vpermq imm, ymm, ymm", probe<chainPermq>},
};

const LatencyProbe kAvx512Probes[] = {
    {"VPTERNLOGQ", "vpternlogq imm, zmm, zmm, zmm (chain through the destination)",
     probe<chainTernDst>},
    {"VPTERNLOGQ+MOV", "vpternlogq through a source, then a register move",
     probe<chainTernSrc>},
    {"VPROLQ", "vprolq imm, zmm, zmm", probe<chainProlq>},
    {"VALIGNQ zmm", "valignq imm, zmm, zmm, zmm", probe<chainAlignZ>},
    {"VALIGNQ ymm", "valignq imm, ymm, ymm, ymm", probe<chainAlignY>},
};

}  // namespace

// Example: at 3000 million ticks per second, 200,000 additions in 150,000 ticks give 0.75 ticks
// per cycle and 4000 MHz. The numbers are filled in even when the clock is refused, so callers
// must test trusted().
CoreClock calibrateCoreClock(double ticksPerSecond) {
  // No x86-64 processor runs above this or below that; a clock outside
  // means a chain ran faster or slower than its latency.
  constexpr double kHighestMhz = 6500, kLowestMhz = 400;
  constexpr double kMulLatency = 3;  // imul r64, r64 on every current core
  // The two chains in turns, so that both see the same load and clock.
  constexpr uint64_t kSteps = 2000;
  std::vector<double> add, mul;
  chainAdd(kSteps);
  chainMul(kSteps);
  for (int r = 0; r < 31; ++r) {
    uint64_t t0 = ticks();
    chainAdd(kSteps);
    uint64_t t1 = ticks();
    add.push_back(static_cast<double>(t1 - t0) / (kSteps * 100));
    t0 = ticks();
    chainMul(kSteps);
    t1 = ticks();
    mul.push_back(static_cast<double>(t1 - t0) / (kSteps * 100 * kMulLatency));
  }
  CoreClock clock;
  clock.ticksPerCycle = median(add);
  clock.mhz = ticksPerSecond / clock.ticksPerCycle / 1e6;
  // The multiplications only cross-check the additions. If additions ran four times too fast, the
  // ratio would be 0.25, which is 0.75 away from 1 and beyond the 0.2 allowed.
  const double mulMhz = ticksPerSecond / median(mul) / 1e6;
  char why[200];
  // A chain shortened by renaming runs several times too fast; the load
  // moves the two by a few percent.
  if (std::fabs(mulMhz / clock.mhz - 1) > 0.2) {
    std::snprintf(why, sizeof why,
                  "dependent additions give %.0f MHz, dependent multiplications %.0f MHz",
                  clock.mhz, mulMhz);
    clock.refused = why;
  } else if (clock.mhz > kHighestMhz || clock.mhz < kLowestMhz) {
    std::snprintf(why, sizeof why, "%.0f MHz is not a clock a processor runs at",
                  clock.mhz);
    clock.refused = why;
  }
  return clock;
}

std::string CoreClock::describe() const {
  char buf[300];
  if (trusted())
    std::snprintf(buf, sizeof buf, "core clock about %.0f MHz (1 tick = %.2f core cycles)", mhz,
                  1 / ticksPerCycle);
  else
    std::snprintf(buf, sizeof buf,
                  "core clock not calibrated (%s); figures in core cycles left out",
                  refused.c_str());
  return buf;
}

std::span<const LatencyProbe> latencyProbes() { return kProbes; }
std::span<const LatencyProbe> avx512LatencyProbes() { return kAvx512Probes; }

std::string cpuModel() {
  std::ifstream in("/proc/cpuinfo");
  std::string line, model = "unknown processor", family, number;
  auto value = [](const std::string &l) {
    const auto colon = l.find(':');
    return colon == std::string::npos ? std::string() : l.substr(colon + 2);
  };
  while (std::getline(in, line)) {
    // rfind at position 0 is a prefix test. The tab in the last pattern keeps the "model name"
    // line from being taken for the model number.
    if (line.rfind("model name", 0) == 0) model = value(line);
    else if (line.rfind("cpu family", 0) == 0) family = value(line);
    else if (line.rfind("model\t", 0) == 0) number = value(line);
    if (line.empty()) break;  // the first processor is enough
  }
  if (!family.empty()) model += " (family " + family + ", model " + number + ")";
  return model;
}

// Clang is tested first because it defines __GNUC__ too.
std::string compilerVersion() {
#if defined(__clang__)
  return std::string("clang ") + __clang_version__;
#elif defined(__GNUC__)
  return std::string("g++ ") + __VERSION__;
#else
  return "unknown compiler";
#endif
}

// Takes a copy because it sorts. An even count averages the middle two, so 1, 2, 3, 10 gives 2.5;
// an empty list gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace vorn::bench
