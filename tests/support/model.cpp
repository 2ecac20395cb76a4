/*
 * A plain reference model that computes expected values for the tests. The round function works on
 * 64-bit lanes with no library involved, so it can check a library's permutation. The block step,
 * hash and HMAC are instead composed from a loaded library's state operations, and so check how
 * those are combined rather than the permutation itself. HMAC and portableDigest pick a library
 * that needs no processor feature. Speed is ignored: padding, for instance, holds one int per
 * message bit.
 */
#include "model.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "core/vorn_params.h"

namespace vorn::test::model {

namespace {

struct Shape {
  unsigned planes, lanes;
  const unsigned *offset, *rotation, *theta;
};

// A width other than 1280 gets the 1536 shape, without an error.
Shape shapeOf(unsigned width) {
  if (width == 1280)
    return {Vorn1280Geometry::planes, Vorn1280Geometry::lanes,
            Vorn1280Geometry::rhoOffset, Vorn1280Geometry::rhoRotation,
            Vorn1280Geometry::thetaRotation};
  return {Vorn1536Geometry::planes, Vorn1536Geometry::lanes,
          Vorn1536Geometry::rhoOffset, Vorn1536Geometry::rhoRotation,
          Vorn1536Geometry::thetaRotation};
}

uint64_t rot(uint64_t v, unsigned r) {
  // Zero is handled apart because shifting a 64-bit value by 64 is undefined; a rotation of 64
  // becomes 0 and returns v.
  r %= 64;
  return r == 0 ? v : (v << r) | (v >> (64 - r));
}

using Lanes = std::vector<uint64_t>;

Lanes load(const Shape &g, const unsigned char *s) {
  Lanes a(g.planes * g.lanes);
  // Lanes are little-endian on any host: bytes 01 02 followed by six zeros load as 0x0201.
  for (size_t i = 0; i < a.size(); ++i)
    for (int b = 7; b >= 0; --b) a[i] = (a[i] << 8) | s[8 * i + b];
  return a;
}

void store(const Lanes &a, unsigned char *s) {
  for (size_t i = 0; i < a.size(); ++i)
    for (unsigned b = 0; b < 8; ++b) s[8 * i + b] = (a[i] >> (8 * b)) & 0xFF;
}

void roundOn(const Shape &g, Lanes &a, uint64_t rc) {
  auto at = [&](Lanes &v, unsigned x, unsigned y) -> uint64_t & {
    return v[g.lanes * (y % g.planes) + x % g.lanes];
  };
  // iota
  a[0] ^= rc;
  // chi, every output from the old values
  Lanes old = a;
  // The last plane reads planes 0 and 1, which the loop has already overwritten, hence the copy in
  // old.
  for (unsigned y = 0; y < g.planes; ++y)
    for (unsigned x = 0; x < g.lanes; ++x)
      at(a, x, y) = at(old, x, y) ^ (~at(old, x, y + 1) & at(old, x, y + 2));
  auto rho = [&] {
    Lanes before = a;
    for (unsigned y = 0; y < g.planes; ++y)
      for (unsigned x = 0; x < g.lanes; ++x)
        at(a, x, y) = rot(at(before, x + g.offset[y], y), g.rotation[y]);
  };
  rho();
  // theta
  std::vector<uint64_t> parity(g.lanes, 0);
  for (unsigned x = 0; x < g.lanes; ++x)
    for (unsigned y = 0; y < g.planes; ++y) parity[x] ^= at(a, x, y);
  for (unsigned x = 0; x < g.lanes; ++x) {
    // Adding lanes - 1 steps one column left without going below zero, so column 0 takes the
    // parity of the last column.
    const uint64_t p = parity[(x + g.lanes - 1) % g.lanes];
    const uint64_t e = rot(p, g.theta[0]) ^ rot(p, g.theta[1]);
    for (unsigned y = 0; y < g.planes; ++y) at(a, x, y) ^= e;
  }
  rho();
}

}  // namespace

void roundStep(unsigned width, unsigned char *state, uint64_t rc) {
  const Shape g = shapeOf(width);
  Lanes a = load(g, state);
  roundOn(g, a, rc);
  store(a, state);
}

void permute(unsigned width, unsigned char *state, uint64_t nrounds) {
  // Fewer rounds use the last constants: 6 rounds run RC[6] to RC[11], and 0 leaves the state
  // alone. Clamping comes before the cast, so a huge count gives 12 rounds and is not truncated.
  const unsigned n = nrounds > 12 ? 12 : static_cast<unsigned>(nrounds);
  for (unsigned k = 12 - n; k < 12; ++k) roundStep(width, state, RC[k]);
}

void blockStep(const Library &lib, unsigned char *state,
               const unsigned char *block, unsigned rate) {
  const unsigned size = lib.info.stateBytes();
  std::vector<unsigned char> copy(size);
  lib.ops.addBytes(state, block, 0, rate);
  // The copy is taken after the block is added, so the feed-forward includes the block. DM12 adds
  // all of it back after 12 rounds; the other step adds only the bytes from rate on, between two
  // 6-round halves.
  lib.ops.extractBytes(state, copy.data(), 0, size);
  if (lib.info.step == Step::DM12) {
    lib.ops.permute12(state);
    lib.ops.addBytes(state, copy.data(), 0, size);
  } else {
    lib.ops.permute6(state);
    lib.ops.addBytes(state, copy.data() + rate, rate, size - rate);
    lib.ops.permute6(state);
  }
}

std::vector<unsigned char> hash(const Library &lib, int digestBits,
                                const unsigned char *message, uint64_t bits) {
  const unsigned width = lib.info.width;
  const unsigned rate = rateBytes(width, digestBits);
  const unsigned r = 8 * rate;

  // M || 0 || 1 || 1 || 0^k || 1, length a multiple of r.
  std::vector<int> padded;
  for (uint64_t j = 0; j < bits; ++j)
    padded.push_back((message[j / 8] >> (7 - j % 8)) & 1);
  // Padding takes at least four bits. A message of r - 4 bits fills one block with no zero fill,
  // one of r - 3 bits spills into a second, and an empty message still gives one block.
  padded.push_back(0);
  padded.push_back(1);
  padded.push_back(1);
  while ((padded.size() + 1) % r != 0) padded.push_back(0);
  padded.push_back(1);

  std::vector<unsigned char> state(lib.info.stateBytes());
  lib.ops.initialize(state.data());
  for (size_t start = 0; start < padded.size(); start += r) {
    std::vector<unsigned char> block(rate, 0);
    // Bits go in from the top of each byte, as they were read: p = 10 sets 0x20 in block[1].
    for (unsigned p = 0; p < r; ++p)
      if (padded[start + p]) block[p / 8] |= 0x80 >> (p % 8);
    blockStep(lib, state.data(), block.data(), rate);
  }

  const unsigned digestBytes = digestBits / 8;
  std::vector<unsigned char> digest(digestBytes);
  // The state is permuted only between pieces of output, not after the last. A 128-byte digest at
  // a rate of 96 would take 96 bytes, permute once, then take 32.
  for (unsigned done = 0;;) {
    const unsigned len = std::min(rate, digestBytes - done);
    lib.ops.extractBytes(state.data(), digest.data() + done, 0, len);
    done += len;
    if (done >= digestBytes) break;
    lib.ops.permute12(state.data());
  }
  return digest;
}

std::vector<unsigned char> portableDigest(
    const vorn_algorithm &a, const std::vector<unsigned char> &message) {
  const Step step = a.step == VORN_STEP_DM12 ? Step::DM12 : Step::EDMC;
  // The first match in table order is used. A step other than VORN_STEP_DM12 counts as EDMC.
  for (const LibraryInfo &d : libraries())
    if (d.width == static_cast<unsigned>(a.width) && d.step == step &&
        d.needs == Feature::kNone)
      return hash(Library::open(d), a.digest_bits, message.data(),
                  message.size() * 8);
  throw std::logic_error(std::string("no portable library for ") + a.name);
}

std::vector<unsigned char> hmac(const vorn_algorithm &a,
                                std::vector<unsigned char> key,
                                const std::vector<unsigned char> &message,
                                bool cutToBlock) {
  const size_t block = rateBytes(a.width, a.digest_bits);
  if (key.size() > block) {
    key = portableDigest(a, key);
    // A digest can be longer than the block. With a 32-byte block and a 128-byte digest, cutting
    // leaves a 32-byte key; otherwise all 128 bytes stay and both pads grow with them. A key of
    // exactly one block is not hashed.
    if (cutToBlock) key.resize(block);
  }
  if (key.size() < block) key.resize(block, 0);
  std::vector<unsigned char> inner(key), outer(key);
  for (auto &b : inner) b ^= 0x36;
  for (auto &b : outer) b ^= 0x5c;
  inner.insert(inner.end(), message.begin(), message.end());
  const std::vector<unsigned char> innerDigest = portableDigest(a, inner);
  outer.insert(outer.end(), innerDigest.begin(), innerDigest.end());
  return portableDigest(a, outer);
}

}  // namespace vorn::test::model
