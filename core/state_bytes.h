// Byte operations of the state interface, shared by every backend. The state is
// a caller-owned buffer of unaligned bytes; lane i is bytes 8i..8i+7,
// little-endian. Only lengths and offsets steer control flow.
#pragma once

#include <cstdint>
#include <cstring>

namespace vorn::bytes {

inline uint64_t load64(const unsigned char *p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

inline void store64(unsigned char *p, uint64_t v) { memcpy(p, &v, 8); }

inline unsigned char *at(void *state, unsigned offset) {
  return static_cast<unsigned char *>(state) + offset;
}

inline const unsigned char *at(const void *state, unsigned offset) {
  return static_cast<const unsigned char *>(state) + offset;
}

// Byte-wise head up to a lane boundary, whole lanes, byte-wise tail.
inline void addBytesLaneStep(void *state, const unsigned char *data,
                             unsigned offset, unsigned length) {
  unsigned char *s = at(state, 0);
  while (length > 0 && offset % 8 != 0) {
    s[offset++] ^= *data++;
    --length;
  }
  for (; length >= 8; length -= 8, offset += 8, data += 8)
    store64(s + offset, load64(s + offset) ^ load64(data));
  for (; length > 0; --length) s[offset++] ^= *data++;
}

template <unsigned kStateBytes>
inline void initializeByteFill(void *state) {
  memset(state, 0, kStateBytes);
}

inline void overwriteBytes(void *state, const unsigned char *data,
                           unsigned offset, unsigned length) {
  if (length != 0) memcpy(at(state, offset), data, length);
}

inline void overwriteWithZeroes(void *state, unsigned count) {
  if (count != 0) memset(state, 0, count);
}

inline void extractBytes(const void *state, unsigned char *data,
                         unsigned offset, unsigned length) {
  if (length != 0) memcpy(data, at(state, offset), length);
}

// input and output may be the same buffer: each output byte is written only
// after its own input byte has been read.
inline void extractAndAddBytes(const void *state, const unsigned char *input,
                               unsigned char *output, unsigned offset,
                               unsigned length) {
  const unsigned char *s = at(state, offset);
  for (unsigned i = 0; i < length; ++i) output[i] = s[i] ^ input[i];
}

}  // namespace vorn::bytes

// Defines the six byte operations of prefix P for a state of N bytes, with the
// given AddBytes and Initialize forms.
#define VORN_DEFINE_BYTE_OPERATIONS(P, N, ADD_BYTES, INITIALIZE)               \
  extern "C" {                                                                 \
  void P##_Initialize(void *state) { INITIALIZE<N>(state); }                   \
  void P##_AddBytes(void *state, const unsigned char *data,                    \
                    unsigned int offset, unsigned int length) {                \
    ADD_BYTES(state, data, offset, length);                                    \
  }                                                                            \
  void P##_OverwriteBytes(void *state, const unsigned char *data,              \
                          unsigned int offset, unsigned int length) {          \
    vorn::bytes::overwriteBytes(state, data, offset, length);                  \
  }                                                                            \
  void P##_OverwriteWithZeroes(void *state, unsigned int count) {              \
    vorn::bytes::overwriteWithZeroes(state, count);                            \
  }                                                                            \
  void P##_ExtractBytes(const void *state, unsigned char *data,                \
                        unsigned int offset, unsigned int length) {            \
    vorn::bytes::extractBytes(state, data, offset, length);                    \
  }                                                                            \
  void P##_ExtractAndAddBytes(const void *state, const unsigned char *input,   \
                              unsigned char *output, unsigned int offset,      \
                              unsigned int length) {                           \
    vorn::bytes::extractAndAddBytes(state, input, output, offset, length);     \
  }                                                                            \
  }
