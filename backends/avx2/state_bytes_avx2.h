// Vector forms of the byte operations, for sources compiled with -mavx2: the
// vector Initialize (one unaligned 256-bit store of zero per 32 bytes) and the
// chunk-step AddBytes (32-byte chunks counted from the offset, then 8-byte
// words, then single bytes; a chunk may straddle lanes).
#pragma once

#include <immintrin.h>

#include "core/state_bytes.h"

namespace vorn::bytes {

template <unsigned kStateBytes>
inline void initializeVector(void *state) {
  static_assert(kStateBytes % 32 == 0);
  for (unsigned i = 0; i < kStateBytes; i += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(at(state, i)),
                        _mm256_setzero_si256());
}

inline void addBytesChunkStep(void *state, const unsigned char *data,
                              unsigned offset, unsigned length) {
  unsigned char *s = at(state, offset);
  unsigned i = 0;
  for (; i + 32 <= length; i += 32) {
    auto *p = reinterpret_cast<__m256i *>(s + i);
    const __m256i d =
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + i));
    _mm256_storeu_si256(p, _mm256_xor_si256(_mm256_loadu_si256(p), d));
  }
  for (; i + 8 <= length; i += 8)
    store64(s + i, load64(s + i) ^ load64(data + i));
  for (; i < length; ++i) s[i] ^= data[i];
}

}  // namespace vorn::bytes
