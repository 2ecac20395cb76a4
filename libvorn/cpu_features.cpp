/*
 * Detects AVX2 and AVX-512 and subtracts what the VORN_CPU environment variable removes.
 * detectCpuFeatures asks the processor and the operating system afresh on each call and ignores
 * the variable, while parseCpuMask only turns text into feature bits. cpuFeatures joins the two
 * once per process and hands out the stored result, so later changes to the variable have no
 * effect.
 */
#include "cpu_features.h"

#include <cpuid.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vorn/vorn.h"

namespace vorn::lib {

namespace {

struct Feature {
  unsigned bit;
  const char *name;
};
constexpr Feature kFeatures[] = {
    {VORN_CPU_AVX2, "avx2"},
    {VORN_CPU_AVX512, "avx512"},
};

// XCR0: the register states the operating system saves and restores.
constexpr unsigned kXcr0Ymm = 0x6;      // SSE and AVX (upper YMM) state
constexpr unsigned kXcr0Avx512 = 0xE0;  // opmask, upper ZMM0-15, ZMM16-31

unsigned long long xcr0() {
  unsigned lo, hi;
  // ECX = 0 selects XCR0, which comes back split over EDX:EAX. The caller must have seen OSXSAVE
  // set first.
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<unsigned long long>(hi) << 32) | lo;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Compares n characters of a, which need not be terminated, ignoring ASCII case. Only a is folded,
// so b must be lower case.
bool sameName(const char *a, size_t n, const char *b) {
  if (strlen(b) != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

CpuFeatures gFeatures;
pthread_once_t gFeaturesOnce = PTHREAD_ONCE_INIT;

void determineFeatures() {
  gFeatures.detected = detectCpuFeatures();
  unsigned removed = 0;
  gFeatures.maskValid = parseCpuMask(getenv("VORN_CPU"), removed,
                                     gFeatures.maskError,
                                     sizeof gFeatures.maskError);
  // A malformed mask leaves nothing usable rather than everything detected. This also discards any
  // bits parsed before the error, since parseCpuMask may have set some: "-avx2,foo" fails with the
  // AVX2 bit already in removed.
  gFeatures.usable = gFeatures.maskValid ? gFeatures.detected & ~removed : 0;
}

}  // namespace

unsigned detectCpuFeatures() {
  unsigned eax, ebx, ecx, edx;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 0;
  const bool osxsave = (ecx & bit_OSXSAVE) != 0, avx = (ecx & bit_AVX) != 0;
  // Without OSXSAVE, XGETBV itself is undefined.
  if (!osxsave || !avx) return 0;
  const unsigned long long xcr = xcr0();
  if ((xcr & kXcr0Ymm) != kXcr0Ymm) return 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return 0;
  unsigned features = 0;
  if (ebx & bit_AVX2) features |= VORN_CPU_AVX2;
  constexpr unsigned kAvx512 = bit_AVX512F | bit_AVX512VL | bit_AVX512BW;
  // All three instruction sets and all three register states are needed; one missing bit drops
  // AVX-512 but keeps AVX2.
  if ((ebx & kAvx512) == kAvx512 && (xcr & kXcr0Avx512) == kXcr0Avx512)
    features |= VORN_CPU_AVX512;
  return features;
}

bool parseCpuMask(const char *text, unsigned &removed, char *error,
                  size_t errorSize) {
  removed = 0;
  if (text == nullptr) return true;
  const char *p = text;
  while (isBlank(*p)) ++p;
  if (*p == '\0') return true;  // set but empty: nothing removed
  // The item points into the middle of text, so its length is given as a precision; both excerpts
  // are capped to fit the message buffer.
  auto fail = [&](const char *what, const char *item, size_t n) {
    snprintf(error, errorSize,
             "VORN_CPU=\"%.64s\" is malformed: %s \"%.*s\"; expected a "
             "comma-separated list of features to remove: -avx2, -avx512",
             text, what, static_cast<int>(n < 32 ? n : 32), item);
    return false;
  };
  // One item per turn. A trailing comma leads to one more turn with an empty item, so "-avx2," is
  // refused.
  for (;;) {
    while (isBlank(*p)) ++p;
    const char *item = p;
    while (*p != '\0' && *p != ',') ++p;
    size_t n = static_cast<size_t>(p - item);
    while (n != 0 && isBlank(item[n - 1])) --n;
    if (n == 0) return fail("empty item", item, 0);
    if (item[0] != '-')
      return fail(item[0] == '+' ? "features can only be removed, not added:"
                                 : "not a removal (\"-name\"):",
                  item, n);
    unsigned bit = 0;
    for (const Feature &f : kFeatures)
      if (sameName(item + 1, n - 1, f.name)) bit = f.bit;
    // A lone "-" ends here too, as a name of length 0.
    if (bit == 0) return fail("unknown feature", item + 1, n - 1);
    removed |= bit;
    if (*p == '\0') return true;
    ++p;  // the comma
  }
}

const char *cpuFeatureName(unsigned feature) {
  for (const Feature &f : kFeatures)
    if (f.bit == feature) return f.name;
  return nullptr;
}

const CpuFeatures &cpuFeatures() {
  pthread_once(&gFeaturesOnce, determineFeatures);
  return gFeatures;
}

}  // namespace vorn::lib
