// The table of libraries that drives every parametrised suite, and a
// loader that opens one library by path with dlopen(RTLD_NOW | RTLD_LOCAL).
// The test executables link no Vorn library: a copy in the executable would
// take over every library's calls to its own exported names.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libvorn/catalog.h"
#include "libvorn/library_loader.h"

namespace vorn::test {

using catalog::Step;
using catalog::Kernels;
using catalog::kNoKernels;
using catalog::kRoundKernels;
using catalog::kFusedKernels;
using catalog::k1536Kernels;
using catalog::kAvx512Kernels;
using catalog::kAvx512X2Kernels;
using catalog::kAvx512X8Kernels;
using catalog::Feature;
using catalog::KernelSet;

struct LibraryInfo {
  std::string_view name;    // vorn1280_plain
  unsigned width;           // 1280 or 1536
  Step step;                // block step of CryptHash
  std::string_view prefix;  // Vorn1280_plain
  unsigned kernels;         // Kernels bits
  Feature needs;            // what it needs of the processor
  bool testOnly;            // built for the tests, not installed
  const catalog::Entry *row;  // its catalogue row: kernel sets by role
  const char *const *kernelNames;  // every exported kernel, ending in nullptr
  const char *path;         // the built library
  unsigned stateBytes() const { return width / 8; }
};

std::span<const LibraryInfo> libraries();
const LibraryInfo &libraryInfo(std::string_view name);
// The rows that satisfy a predicate, for INSTANTIATE_TEST_SUITE_P.
template <class Pred>
std::vector<LibraryInfo> librariesWhere(Pred pred) {
  std::vector<LibraryInfo> out;
  for (const auto &d : libraries())
    if (pred(d)) out.push_back(d);
  return out;
}

inline std::ostream &operator<<(std::ostream &os, const LibraryInfo &d) {
  return os << d.name;
}

// gtest parameter names.
struct LibraryName {
  template <class Info>
  std::string operator()(const Info &info) const {
    return std::string(info.param.name);
  }
};

using CryptHashFn = loader::CryptHashFn;
using StateInterface = loader::StateInterface;

// An opened library. Libraries stay loaded for the life of the process.
class Library {
 public:
  static const Library &open(const LibraryInfo &d);

  const LibraryInfo &info;
  CryptHashFn cryptHash;
  StateInterface ops;

  // Resolves an exported name. A missing one throws, which fails the test
  // that asked and no other.
  void *symbol(std::string_view name) const;
  template <class F>
  F fn(std::string_view name) const {
    return reinterpret_cast<F>(symbol(name));
  }

 private:
  Library(const LibraryInfo &d, void *handle);
  void *handle_;
};

// The library's kernel set of one kind (a Kernels bit), from the catalogue:
// every suite finds its kernels by role there, never by a name of its own.
// A library without the set throws, which fails the test that asked.
const KernelSet &kernelSet(const LibraryInfo &d, unsigned kind);

// An absorbing kernel: its digest length, rate in bytes and name.
struct AbsorbKernel {
  int digestBits;
  unsigned rate;
  std::string name;
};
// The library's absorbing kernels of one state (those its CryptHash uses),
// for 512-, 768- and 1024-bit digests in that order; none if it has none.
std::vector<AbsorbKernel> absorbKernels(const LibraryInfo &d);
// The eight-lane kernels of libvorn's multi-buffer engine (libvorn/lanes.h):
// the absorbing kernels for 512-, 768- and 1024-bit digests in that order
// (none if the library has none), and the 12-round permutation.
std::vector<AbsorbKernel> laneAbsorbKernels(const LibraryInfo &d);
// The absorbing kernels on two states at once in the usual layout, for the
// three digest lengths in that order (none if the library has none).
std::vector<AbsorbKernel> pairAbsorbKernels(const LibraryInfo &d);
std::string lanePermute12(const LibraryInfo &d);

bool cpuHasAvx2();
// Whether this processor runs the library.
inline bool runnable(const LibraryInfo &d) { return catalog::cpuHas(d.needs); }

}  // namespace vorn::test

// Skips a parametrised test with a clear reason when the processor cannot run
// the library.
#define VORN_SKIP_UNLESS_RUNNABLE(d)                                          \
  do {                                                                        \
    if (!::vorn::test::runnable(d))                                           \
      GTEST_SKIP() << (d).name << " needs "                                   \
                   << ::vorn::catalog::featureName((d).needs)                 \
                   << ", which this processor lacks";                         \
  } while (0)
