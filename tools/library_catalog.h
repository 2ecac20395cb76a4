// The seven libraries of the family and what each carries, for the programs
// that load them by name from a directory: the tests and the benchmarks.
#pragma once

namespace vorn::catalog {

enum class Step { EDMC, DM12 };

// Kernel sets a library exports beside CryptHash and its state interface.
enum Kernels : unsigned {
  kNoKernels = 0,
  kRoundKernels = 1,  // vorn_permute12, vorn_permute6, vorn_round_1..12
  kFusedKernels = 2,  // vorn_absorb_blocks_edmc_r88, _r56, _r24
  k1536Kernels = 4,   // vorn1536_p12, vorn1536_round
};

struct Entry {
  const char *name;    // vorn1280_plain: the file is lib<name>.so
  unsigned width;      // 1280 or 1536
  Step step;           // block step of CryptHash
  const char *prefix;  // Vorn1280_plain: the state interface's names
  unsigned kernels;    // Kernels bits
  bool avx2;           // needs AVX2 to run
};

inline constexpr Entry kLibraries[] = {
    {"vorn1280_plain", 1280, Step::EDMC, "Vorn1280_plain", kNoKernels, false},
    {"vorn1536_plain", 1536, Step::EDMC, "Vorn1536_plain", kNoKernels, false},
    {"vorn1280_avx2", 1280, Step::EDMC, "Vorn1280_avx2", kNoKernels, true},
    {"vorn1536_avx2", 1536, Step::EDMC, "Vorn1536_avx2", kNoKernels, true},
    {"vorn1280_avx2_rounds", 1280, Step::DM12, "Vorn1280_avx2", kRoundKernels,
     true},
    {"vorn1280_avx2_fused", 1280, Step::EDMC, "Vorn1280_avx2",
     kRoundKernels | kFusedKernels, true},
    {"vorn1536_avx2_gen", 1536, Step::EDMC, "Vorn1536_avx2", k1536Kernels,
     true},
};

}  // namespace vorn::catalog
