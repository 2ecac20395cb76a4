// Small test helpers: states placed at chosen misalignments between canary
// bytes, a page fenced by unreadable pages, seeded random bytes and random
// cuts of a message, hex.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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

// One readable and writable page between two pages that cannot be touched.
class FencedPage {
 public:
  FencedPage() : size_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    void *p = mmap(nullptr, 3 * size_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<unsigned char *>(p);
    if (mprotect(base_, size_, PROT_NONE) != 0 ||
        mprotect(base_ + 2 * size_, size_, PROT_NONE) != 0) {
      munmap(base_, 3 * size_);
      base_ = nullptr;
    }
  }
  ~FencedPage() {
    if (base_ != nullptr) munmap(base_, 3 * size_);
  }
  bool ok() const { return base_ != nullptr; }
  size_t size() const { return size_; }
  // n bytes of data at the very start or the very end of the page.
  unsigned char *atStart(const std::vector<unsigned char> &data) {
    if (!data.empty()) memcpy(base_ + size_, data.data(), data.size());
    return base_ + size_;
  }
  unsigned char *atEnd(const std::vector<unsigned char> &data) {
    unsigned char *p = base_ + 2 * size_ - data.size();
    if (!data.empty()) memcpy(p, data.data(), data.size());
    return p;
  }

 private:
  size_t size_;
  unsigned char *base_ = nullptr;
};

inline std::vector<unsigned char> randomBytes(std::mt19937_64 &rng, size_t n) {
  std::vector<unsigned char> v(n);
  for (auto &b : v) b = static_cast<unsigned char>(rng());
  return v;
}

// Cuts [0, n) into random pieces, given by their lengths: empty ones, single
// bytes, pieces shorter than a block, whole blocks, runs up to a block
// boundary and runs of several blocks; sometimes an empty piece at the end.
inline std::vector<size_t> randomPieces(std::mt19937_64 &rng, size_t n,
                                        size_t rate) {
  std::vector<size_t> pieces;
  size_t pos = 0;
  while (pos < n) {
    size_t len = 0;
    switch (rng() % 6) {
      case 0: len = 0; break;
      case 1: len = 1; break;
      case 2: len = rng() % rate; break;
      case 3: len = rate; break;
      case 4: len = rate - pos % rate; break;
      default: len = rng() % (5 * rate); break;
    }
    len = std::min(len, n - pos);
    pieces.push_back(len);
    pos += len;
  }
  if (pieces.empty() || rng() % 2) pieces.push_back(0);
  return pieces;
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
