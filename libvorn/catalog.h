// The Vorn libraries and what each carries, for the programs that
// load them by name from a directory: libvorn, the tests and the benchmarks.
// The rows come from the build's catalogue (cmake/VornCatalog.cmake).
#pragma once

#include "libvorn/cpu_features.h"
#include "vorn/vorn.h"

namespace vorn::catalog {

enum class Step { EDMC, DM12 };

// What a library needs of the processor beyond the x86-64 baseline.
enum class Feature {
  kNone,  // the x86-64 baseline: the portable libraries
  kAvx2,
  kAvx512,  // AVX-512 F, VL and BW with the zmm and mask state enabled, and
            // AVX2 (the byte operations of those libraries are AVX2 code)
};

inline const char *featureName(Feature f) {
  switch (f) {
    case Feature::kAvx2: return "AVX2";
    case Feature::kAvx512: return "AVX-512 (F, VL, BW)";
    case Feature::kNone: break;
  }
  return "nothing";
}

// The VORN_CPU_ features behind f.
constexpr unsigned featureMask(Feature f) {
  switch (f) {
    case Feature::kAvx2: return VORN_CPU_AVX2;
    case Feature::kAvx512: return VORN_CPU_AVX2 | VORN_CPU_AVX512;
    case Feature::kNone: break;
  }
  return 0;
}

// Whether this processor, with the state the operating system enabled, runs
// code that needs f (libvorn's detection, without the VORN_CPU mask; link
// vorn_cpu).
inline bool cpuHas(Feature f) {
  return (lib::detectCpuFeatures() & featureMask(f)) == featureMask(f);
}

// One kernel set of a library's row for the library's width (see
// cmake/VornCatalog.cmake for how each role is called): its kernels by role,
// nullptr where the set has none.
struct KernelSet {
  unsigned kind;             // its Kernels bit
  unsigned lanes;            // 0, or the lane-sliced states per call
  unsigned states;           // the states per call in the usual layout (1
                             // when lanes is not 0)
  unsigned from;             // lanes only: batch hashing gives these kernels
                             // the streams with a step to take from this
                             // many on, for each group they are in
  unsigned group;            // lanes only: lanes per group (the kernels
                             // skip a group without a stream)
  const char *permute12;     // all 12 rounds
  const char *permute6;      // the last 6 rounds
  const char *permuteN;      // the last min(n, 12) rounds
  const char *roundWithRow;  // one round with the caller's constant row
  const char *rounds[12];    // rounds[k - 1]: the k-th last round alone
  const char *absorb[3];     // EDMC steps on whole blocks, by digest length
                             // (sponge::kDigestBits: 512, 768, 1024)
};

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
  const KernelSet *const *kernelSets;  // its kernel sets, ending in nullptr
  const char *const *kernelNames;      // every exported kernel, ending in
                                       // nullptr
};

#include "vorn_catalog_rows.h"

inline constexpr unsigned kLibraryCount =
    sizeof kLibraries / sizeof kLibraries[0];

// The library's set of one kind (a Kernels bit), or nullptr.
constexpr const KernelSet *kernelSet(const Entry &e, unsigned kind) {
  for (const KernelSet *const *s = e.kernelSets; *s != nullptr; ++s)
    if ((*s)->kind == kind) return *s;
  return nullptr;
}

// The set whose absorbing kernels take one state (the hash mode absorbs
// every whole block with them), or nullptr.
constexpr const KernelSet *fusedSet(const Entry &e) {
  for (const KernelSet *const *s = e.kernelSets; *s != nullptr; ++s)
    if ((*s)->lanes == 0 && (*s)->states == 1 && (*s)->absorb[0] != nullptr) return *s;
  return nullptr;
}

// The set whose absorbing kernels take `states` (2 or more) states in the
// usual layout at once, or nullptr.
constexpr const KernelSet *statesSet(const Entry &e, unsigned states) {
  for (const KernelSet *const *s = e.kernelSets; *s != nullptr; ++s)
    if (states > 1 && (*s)->lanes == 0 && (*s)->states == states) return *s;
  return nullptr;
}

// The set of kernels on `lanes` states at once, or nullptr.
constexpr const KernelSet *laneSet(const Entry &e, unsigned lanes) {
  for (const KernelSet *const *s = e.kernelSets; *s != nullptr; ++s)
    if (lanes != 0 && (*s)->lanes == lanes) return *s;
  return nullptr;
}

}  // namespace vorn::catalog
