// The libraries of the family and what each carries, for the programs that
// load them by name from a directory: the tests and the benchmarks.
#pragma once

namespace vorn::catalog {

enum class Step { EDMC, DM12 };

// What a library needs of the processor beyond the x86-64 baseline.
enum class Feature {
  kBaseline,
  kAvx2,
  kAvx512,  // AVX-512 F, VL and BW, with the zmm and mask state enabled
};

inline const char *featureName(Feature f) {
  switch (f) {
    case Feature::kAvx2: return "AVX2";
    case Feature::kAvx512: return "AVX-512 (F, VL, BW)";
    default: return "nothing";
  }
}

// Whether this processor, with the state the operating system enabled, runs
// code that needs f. (The compiler's checks read XGETBV for the AVX and
// AVX-512 state.)
inline bool cpuHas(Feature f) {
  __builtin_cpu_init();
  switch (f) {
    case Feature::kAvx2: return __builtin_cpu_supports("avx2");
    case Feature::kAvx512:
      return __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512vl") &&
             __builtin_cpu_supports("avx512bw");
    default: return true;
  }
}

// Kernel sets a library exports beside CryptHash and its state interface.
enum Kernels : unsigned {
  kNoKernels = 0,
  kRoundKernels = 1,  // vorn_permute12, vorn_permute6, vorn_round_1..12
  kFusedKernels = 2,  // vorn_absorb_blocks_edmc_r88, _r56, _r24
  k1536Kernels = 4,   // vorn1536_p12, vorn1536_round
  // vorn<W>_avx512_permute12, _permute6, _permute_n and _absorb_edmc_r<R>
  // for the three rates R of the width W
  kAvx512Kernels = 8,
};

struct Entry {
  const char *name;    // vorn1280_plain: the file is lib<name>.so
  unsigned width;      // 1280 or 1536
  Step step;           // block step of CryptHash
  const char *prefix;  // Vorn1280_plain: the state interface's names
  unsigned kernels;    // Kernels bits
  Feature needs;       // what it needs of the processor
};

inline constexpr Entry kLibraries[] = {
    {"vorn1280_plain", 1280, Step::EDMC, "Vorn1280_plain", kNoKernels,
     Feature::kBaseline},
    {"vorn1536_plain", 1536, Step::EDMC, "Vorn1536_plain", kNoKernels,
     Feature::kBaseline},
    {"vorn1280_avx2", 1280, Step::EDMC, "Vorn1280_avx2", kNoKernels,
     Feature::kAvx2},
    {"vorn1536_avx2", 1536, Step::EDMC, "Vorn1536_avx2", kNoKernels,
     Feature::kAvx2},
    {"vorn1280_avx2_rounds", 1280, Step::DM12, "Vorn1280_avx2", kRoundKernels,
     Feature::kAvx2},
    {"vorn1280_avx2_fused", 1280, Step::EDMC, "Vorn1280_avx2",
     kRoundKernels | kFusedKernels, Feature::kAvx2},
    {"vorn1536_avx2_gen", 1536, Step::EDMC, "Vorn1536_avx2", k1536Kernels,
     Feature::kAvx2},
    {"vorn1280_avx512", 1280, Step::EDMC, "Vorn1280_avx512", kAvx512Kernels,
     Feature::kAvx512},
    {"vorn1536_avx512", 1536, Step::EDMC, "Vorn1536_avx512", kAvx512Kernels,
     Feature::kAvx512},
    {"vorn1280_plain_dm12", 1280, Step::DM12, "Vorn1280_plain", kNoKernels,
     Feature::kBaseline},
};

}  // namespace vorn::catalog
