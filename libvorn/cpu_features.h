// What this processor can run, as libvorn sees it: the features it detects
// (CPUID and XGETBV), less those the user removes with VORN_CPU.
#pragma once

#include <cstddef>

namespace vorn::lib {

// Feature bits are the VORN_CPU_ values of vorn/vorn.h.

// The features this processor has and the operating system has enabled.
unsigned detectCpuFeatures();

// Parses a VORN_CPU value: a comma-separated list of features to remove,
// each written "-name" ("-avx512", "-avx2,-avx512"); blanks around an item
// are ignored and an empty value removes nothing. On success sets `removed`
// and returns true; otherwise writes a message to `error` and returns false.
bool parseCpuMask(const char *text, unsigned &removed, char *error,
                  size_t errorSize);

// The name of one feature bit ("avx2", "avx512"), or nullptr.
const char *cpuFeatureName(unsigned feature);

// The features this process uses, determined once: detected, less those
// VORN_CPU removes.
struct CpuFeatures {
  unsigned detected;
  unsigned usable;     // 0 when the mask is malformed
  bool maskValid;
  char maskError[256];  // why the mask is malformed
};
const CpuFeatures &cpuFeatures();

}  // namespace vorn::lib
