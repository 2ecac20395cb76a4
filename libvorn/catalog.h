// The libraries of the family and what each carries, for the programs that
// load them by name from a directory: libvorn, the tests and the benchmarks.
// The rows come from the build's catalogue (cmake/VornCatalog.cmake).
#pragma once

#include "libvorn/cpu_features.h"
#include "vorn/vorn.h"

namespace vorn::catalog {

enum class Step { EDMC, DM12 };

// What a library needs of the processor beyond the x86-64 baseline.
enum class Feature {
  kBaseline,
  kAvx2,
  kAvx512,  // AVX-512 F, VL and BW with the zmm and mask state enabled, and
            // AVX2 (the byte operations of those libraries are AVX2 code)
};

inline const char *featureName(Feature f) {
  switch (f) {
    case Feature::kAvx2: return "AVX2";
    case Feature::kAvx512: return "AVX-512 (F, VL, BW)";
    case Feature::kBaseline: break;
  }
  return "nothing";
}

// The VORN_CPU_ features behind f.
constexpr unsigned featureMask(Feature f) {
  switch (f) {
    case Feature::kAvx2: return VORN_CPU_AVX2;
    case Feature::kAvx512: return VORN_CPU_AVX2 | VORN_CPU_AVX512;
    case Feature::kBaseline: break;
  }
  return 0;
}

// Whether this processor, with the state the operating system enabled, runs
// code that needs f (libvorn's detection, without the VORN_CPU mask; link
// vorn_cpu).
inline bool cpuHas(Feature f) {
  return (lib::detectCpuFeatures() & featureMask(f)) == featureMask(f);
}

struct Entry {
  const char *name;    // vorn1280_plain: the file is lib<name>.so
  unsigned width;      // 1280 or 1536
  Step step;           // block step of CryptHash
  const char *prefix;  // Vorn1280_plain: the state interface's names
  unsigned kernels;    // Kernels bits: the kernel sets it exports
  Feature needs;       // what it needs of the processor
  unsigned autoRank;   // place in the automatic choice of its width and
                       // step, 1 first
  bool installed;      // installed, or built for the tests only
  const char *fused;   // the fused absorbing kernels' names without their
                       // rate, or nullptr
  const char *const *kernelNames;  // every exported kernel, ending in nullptr
};

#include "vorn_catalog_rows.h"

inline constexpr unsigned kLibraryCount =
    sizeof kLibraries / sizeof kLibraries[0];

}  // namespace vorn::catalog
