// Differential fuzzer: every library of the same width and block step must
// give the same digest as the others and as the bit-level model of the mode,
// and every library of a width must leave the same state after the same
// sequence of state-interface operations, equal to a byte-array model with
// the step-by-step permutation.
//
// Input layout:
//   byte 0       digest length: 512, 768 or 1024 (value mod 3)
//   byte 1       bits 0..2: bits dropped from the end of the message (0..7);
//                bits 3..7: number of state operations k (mod 9)
//   4k bytes     the operations: opcode, three argument bytes
//   the rest     the message; its length in bits is 8 * bytes - dropped
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "library_table.h"
#include "model.h"
#include "support.h"

using namespace vorn::test;

namespace {

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "MISMATCH: %s\n", what.c_str());
  std::abort();
}

std::vector<const Library *> runnable() {
  std::vector<const Library *> libs;
  for (const LibraryInfo &d : libraries())
    if (runnable(d)) libs.push_back(&Library::open(d));
  return libs;
}

void checkDigests(const std::vector<const Library *> &libs, int d,
                  const unsigned char *msg, uint64_t bits) {
  std::map<std::pair<unsigned, Step>, std::vector<unsigned char>> first;
  for (const Library *lib : libs) {
    std::vector<unsigned char> digest(d / 8);
    if (lib->cryptHash(d, msg, bits, digest.data()) != 0) fail("rejected D");
    const auto key = std::make_pair(lib->info.width, lib->info.step);
    auto it = first.find(key);
    if (it == first.end()) {
      if (digest != model::hash(*lib, d, msg, bits))
        fail(std::string(lib->info.name) + " differs from the bit model");
      first.emplace(key, digest);
    } else if (digest != it->second) {
      fail(std::string(lib->info.name) + " differs from its width and step");
    }
  }
}

struct Op {
  unsigned char code, a, b, c;
};

// Runs the operations on one state per library of the given width and on the
// model, comparing after each operation.
void checkOperations(const std::vector<const Library *> &libs, unsigned width,
                     const std::vector<Op> &ops, const unsigned char *data,
                     size_t dataLen) {
  const unsigned n = width / 8;
  std::vector<unsigned char> model(n, 0), pool(2 * n);
  for (size_t i = 0; i < pool.size(); ++i)
    pool[i] = dataLen ? data[i % dataLen] : static_cast<unsigned char>(i);

  std::vector<const Library *> same;
  std::vector<Guarded> states;
  for (const Library *lib : libs)
    if (lib->info.width == width) {
      same.push_back(lib);
      states.emplace_back(n, 1 + 2 * states.size());
      lib->ops.initialize(states.back().data());
    }
  for (const Op &op : ops) {
    const unsigned offset = op.a % (n + 1);
    const unsigned length = op.b % (n - offset + 1);
    std::vector<unsigned char> expectedOut;
    switch (op.code % 8) {
      case 0:
        for (unsigned i = 0; i < length; ++i) model[offset + i] ^= pool[i];
        break;
      case 1:
        for (unsigned i = 0; i < length; ++i) model[offset + i] = pool[i];
        break;
      case 2:
        for (unsigned i = 0; i < offset; ++i) model[i] = 0;
        break;
      case 3:
        expectedOut.assign(model.begin() + offset, model.begin() + offset + length);
        break;
      case 4:
        for (unsigned i = 0; i < length; ++i)
          expectedOut.push_back(model[offset + i] ^ pool[i]);
        break;
      case 5:
        model::permute(width, model.data(),
                       op.c < 200 ? op.c % 14 : 0xFFFFFFFFu - op.c);
        break;
      case 6: model::permute(width, model.data(), 6); break;
      case 7: model::permute(width, model.data(), 12); break;
    }
    for (size_t k = 0; k < same.size(); ++k) {
      const auto &o = same[k]->ops;
      unsigned char *s = states[k].data();
      std::vector<unsigned char> out(length, 0xEE), in(pool.begin(), pool.begin() + length);
      switch (op.code % 8) {
        case 0: o.addBytes(s, pool.data(), offset, length); break;
        case 1: o.overwriteBytes(s, pool.data(), offset, length); break;
        case 2: o.overwriteWithZeroes(s, offset); break;
        case 3: o.extractBytes(s, out.data(), offset, length); break;
        case 4:
          if (op.c & 1) {
            o.extractAndAddBytes(s, in.data(), in.data(), offset, length);
            out = in;
          } else {
            o.extractAndAddBytes(s, in.data(), out.data(), offset, length);
          }
          break;
        case 5:
          o.permuteNrounds(s, op.c < 200 ? op.c % 14 : 0xFFFFFFFFu - op.c);
          break;
        case 6: o.permute6(s); break;
        case 7: o.permute12(s); break;
      }
      if (op.code % 8 == 3 || op.code % 8 == 4)
        if (out != expectedOut)
          fail(std::string(same[k]->info.name) + " output of op " +
               std::to_string(op.code % 8));
      if (states[k].bytes() != model || !states[k].canariesIntact())
        fail(std::string(same[k]->info.name) + " state after op " +
             std::to_string(op.code % 8));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::vector<const Library *> libs = runnable();
  if (size < 2) return 0;
  const int d = 512 + 256 * (data[0] % 3);
  const unsigned dropped = data[1] & 7;
  const unsigned nops = (data[1] >> 3) % 9;
  size_t pos = 2;
  std::vector<Op> ops;
  for (unsigned i = 0; i < nops && pos + 4 <= size; ++i, pos += 4)
    ops.push_back({data[pos], data[pos + 1], data[pos + 2], data[pos + 3]});
  // The message gets its own exact-size buffer, so that a read past its end
  // is caught.
  const size_t len = size - pos;
  std::vector<unsigned char> msg(data + pos, data + size);
  const uint64_t bits = len == 0 ? 0 : 8 * uint64_t{len} - dropped;

  checkDigests(libs, d, len ? msg.data() : nullptr, bits);
  for (unsigned width : {1280u, 1536u})
    checkOperations(libs, width, ops, msg.data(), len);
  return 0;
}
