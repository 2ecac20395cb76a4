// What both benchmark programs share: the table of Vorn libraries and a loader
// that opens each by path (absent libraries are reported, not fatal), the
// time-stamp counter, thread pinning, the core-clock calibration and a
// description of the machine.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <x86intrin.h>

#include "libvorn/catalog.h"
#include "libvorn/library_loader.h"

namespace vorn::bench {

// Every library the project builds, whether or not this build has it yet.
std::span<const catalog::Entry> libraries();

using CryptHashFn = loader::CryptHashFn;

// One library opened with dlopen(RTLD_NOW | RTLD_LOCAL), or the reason why
// not ("absent: ...", "needs AVX2").
struct Library {
  const catalog::Entry *info = nullptr;
  std::string path;
  std::string unavailable;  // empty when loaded
  void *handle = nullptr;
  CryptHashFn cryptHash = nullptr;

  bool loaded() const { return handle != nullptr; }
  // An exported name, or nullptr.
  void *symbol(const std::string &name) const;
};

// Opens every library of the table from dir (default: the build's library
// directory, or $VORN_BENCH_LIBDIR).
std::vector<Library> openLibraries(const std::string &dir);
std::string defaultLibraryDir();

bool cpuHasAvx2();

// The time-stamp counter, ordered against the instructions around it.
inline uint64_t ticks() {
  _mm_lfence();
  const uint64_t t = __rdtsc();
  _mm_lfence();
  return t;
}

// Pins the calling thread to one processor; false if that failed.
bool pinToCpu(int cpu);

// Keeps the processor busy for a while so that its clock has ramped up.
void warmUp(double seconds);

// Time-stamp counter ticks per second, measured against the monotonic clock.
double ticksPerSecond();

// The core clock against the time-stamp counter, which runs at a fixed rate
// while the core runs at whatever clock it has. Measured with two chains of
// dependent instructions whose operands are registers, so that no core can
// fold them while renaming (some fold additions of an immediate and run a
// chain of them several per cycle): additions (one cycle each) and
// multiplications (three cycles each). The two must agree and give a clock a
// processor can run at; otherwise the calibration is refused, and no figure
// in core cycles may be printed.
struct CoreClock {
  double ticksPerCycle = 0;  // time-stamp counter ticks per core cycle
  double mhz = 0;            // the core clock this gives
  std::string refused;       // why it is not trusted; empty when it is

  bool trusted() const { return refused.empty(); }
  // "core clock about 3380 MHz (1 tick = 1.61 core cycles)", or the refusal.
  std::string describe() const;
};
CoreClock calibrateCoreClock(double ticksPerSecond);

// Ticks per instruction of a dependent chain of one kind of instruction, each
// instruction waiting for the previous; divided by a trusted
// CoreClock::ticksPerCycle this is the instruction's latency in core cycles.
struct LatencyProbe {
  const char *name;  // VPXOR
  const char *form;  // the instruction as measured
  double (*measure)();
};
std::span<const LatencyProbe> latencyProbes();
// VPTERNLOGQ, VPROLQ, VALIGNQ: only where the processor has AVX-512.
std::span<const LatencyProbe> avx512LatencyProbes();

// "AMD EPYC (family 26, model 2)", the compiler, the kernel.
std::string cpuModel();
std::string compilerVersion();

double median(std::vector<double> v);

}  // namespace vorn::bench
