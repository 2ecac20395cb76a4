// Small test helpers: states placed at chosen misalignments between canary
// bytes, seeded random bytes, hex.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vorn::test {

// A buffer of `size` bytes placed `misalign` bytes past a 64-byte boundary,
// with canary bytes on both sides.
class Guarded {
 public:
  static constexpr unsigned kCanary = 64;
  static constexpr unsigned char kFill = 0xA5;

  Guarded(unsigned size, unsigned misalign)
      : size_(size), raw_(size + 3 * kCanary + 64, kFill) {
    const auto base = reinterpret_cast<uintptr_t>(raw_.data()) + kCanary;
    offset_ = ((base + 63) & ~uintptr_t{63}) - reinterpret_cast<uintptr_t>(
                                                   raw_.data()) + misalign;
  }

  unsigned char *data() { return raw_.data() + offset_; }
  const unsigned char *data() const { return raw_.data() + offset_; }
  unsigned size() const { return size_; }
  std::vector<unsigned char> bytes() const {
    return {data(), data() + size_};
  }
  void set(const std::vector<unsigned char> &v) {
    if (size_ != 0) memcpy(data(), v.data(), size_);
  }
  // True when no byte before or after the buffer has changed.
  bool canariesIntact() const {
    for (size_t i = 0; i < raw_.size(); ++i)
      if ((i < offset_ || i >= offset_ + size_) && raw_[i] != kFill)
        return false;
    return true;
  }

 private:
  unsigned size_;
  std::vector<unsigned char> raw_;
  size_t offset_;
};

inline std::vector<unsigned char> randomBytes(std::mt19937_64 &rng, size_t n) {
  std::vector<unsigned char> v(n);
  for (auto &b : v) b = static_cast<unsigned char>(rng());
  return v;
}

inline std::string hex(const unsigned char *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

inline std::string hex(const std::vector<unsigned char> &v) {
  return hex(v.data(), v.size());
}

inline uint64_t laneOf(const unsigned char *state, unsigned i) {
  uint64_t v = 0;
  for (int b = 7; b >= 0; --b) v = (v << 8) | state[8 * i + b];
  return v;
}

}  // namespace vorn::test
