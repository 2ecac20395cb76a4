// The six byte operations of every library against a plain byte-array model:
// a table of (offset, length) edges for each operation, random operation
// sequences, and the in-place and length-0 cases.
#include <gtest/gtest.h>

#include "library_test.h"
#include "support.h"

namespace vorn::test {
namespace {

// Performs each byte operation on a library state and again on a plain vector, then compares the
// state and the caller's buffers in full. checkOperation does this work; the edge table and the
// random test only choose its arguments. Two more tests call the library directly, for initialize
// and for adding and then extracting. Cases start from fresh contents and do not depend on each
// other's results, but within a test they draw on one seeded generator, so inserting a case
// changes the data of those after it.
class StateInterface : public LibraryTest {};

enum class Op { Add, Overwrite, Zeroes, Extract, ExtractAndAdd, ExtractAndAddInPlace };
// Both the edge test and the random test take their operations from here, so an enumerator missing
// from this array is never exercised.
const Op kOps[] = {Op::Add,     Op::Overwrite,     Op::Zeroes,
                   Op::Extract, Op::ExtractAndAdd, Op::ExtractAndAddInPlace};

const char *name(Op op) {
  switch (op) {
    case Op::Add: return "AddBytes";
    case Op::Overwrite: return "OverwriteBytes";
    case Op::Zeroes: return "OverwriteWithZeroes";
    case Op::Extract: return "ExtractBytes";
    case Op::ExtractAndAdd: return "ExtractAndAddBytes";
    case Op::ExtractAndAddInPlace: return "ExtractAndAddBytes in place";
  }
  return "?";
}

// Applies one operation to the library's state (at a misalignment, between
// canaries) and to the model, and checks that both the state and the caller's
// buffer come out the same, with nothing written outside either.
void checkOperation(const Library &lib, Op op, unsigned offset, unsigned length,
                    unsigned misalign, std::mt19937_64 &rng) {
  const unsigned size = lib.info.stateBytes();
  const std::string where = std::string(name(op)) + " offset " +
                            std::to_string(offset) + " length " +
                            std::to_string(length) + " state at +" +
                            std::to_string(misalign);
  // Random rather than zero contents: on a zero state, adding and overwriting would give the same
  // bytes and could not be told apart.
  auto model = randomBytes(rng, size);
  Guarded state(size, misalign);
  state.set(model);

  const auto data = randomBytes(rng, length);
  // The three buffers get different misalignments: with the state at +7, the input is at +2 and
  // the output at +4.
  Guarded in(length, (misalign + 3) % 8), out(length, (misalign + 5) % 8);
  in.set(data);
  // Taken before the call, so that operations without an output must leave that buffer as it was.
  std::vector<unsigned char> expectedOut = out.bytes();

  switch (op) {
    case Op::Add:
      lib.ops.addBytes(state.data(), in.data(), offset, length);
      // The model is indexed without a bounds check, so callers must keep offset + length within
      // the state size.
      for (unsigned i = 0; i < length; ++i) model[offset + i] ^= data[i];
      break;
    case Op::Overwrite:
      lib.ops.overwriteBytes(state.data(), in.data(), offset, length);
      for (unsigned i = 0; i < length; ++i) model[offset + i] = data[i];
      break;
    case Op::Zeroes:
      // Always from byte 0: the offset plays no part.
      lib.ops.overwriteWithZeroes(state.data(), length);
      for (unsigned i = 0; i < length; ++i) model[i] = 0;
      break;
    case Op::Extract:
      lib.ops.extractBytes(state.data(), out.data(), offset, length);
      for (unsigned i = 0; i < length; ++i) expectedOut[i] = model[offset + i];
      break;
    case Op::ExtractAndAdd:
      lib.ops.extractAndAddBytes(state.data(), in.data(), out.data(), offset,
                                 length);
      for (unsigned i = 0; i < length; ++i)
        expectedOut[i] = model[offset + i] ^ data[i];
      break;
    case Op::ExtractAndAddInPlace:
      lib.ops.extractAndAddBytes(state.data(), in.data(), in.data(), offset,
                                 length);
      for (unsigned i = 0; i < length; ++i)
        expectedOut[i] = model[offset + i] ^ data[i];
      EXPECT_EQ(hex(in.bytes()), hex(expectedOut)) << where;
      // The result landed in the input buffer and has just been checked there. The separate output
      // buffer took no part, so the shared check below must expect its present contents, not the
      // sum.
      expectedOut = out.bytes();
      break;
  }
  EXPECT_EQ(hex(state.bytes()), hex(model)) << where;
  EXPECT_EQ(hex(out.bytes()), hex(expectedOut)) << where;
  if (op != Op::ExtractAndAddInPlace)
    EXPECT_EQ(hex(in.bytes()), hex(data)) << where << ": input changed";
  EXPECT_TRUE(state.canariesIntact()) << where;
  EXPECT_TRUE(in.canariesIntact()) << where;
  EXPECT_TRUE(out.canariesIntact()) << where;
}

// Offsets and lengths at and around lane, chunk and plane edges.
TEST_P(StateInterface, EdgeOffsetsAndLengths) {
  std::mt19937_64 rng(0x5eed0002);
  const unsigned n = size();
  // Each pair must satisfy offset + length <= n. The remainder binds before the subtraction: for a
  // 160-byte state the last pair is {120, 40}.
  const std::pair<unsigned, unsigned> cases[] = {
      {0, 0},      {5, 0},      {n, 0},      {0, 1},      {3, 37},
      {0, 7},      {0, 8},      {0, 9},      {1, 8},      {7, 1},
      {7, 2},      {0, 31},     {0, 32},     {0, 33},     {1, 32},
      {8, 40},     {13, 71},    {24, 8},     {0, n},      {1, n - 1},
      {n - 1, 1},  {n - 8, 8},  {n - 9, 9},  {n - 33, 33}, {88, n - 88},
      {56, n - 56}, {24, n - 24}, {120 % n, n - 120 % n}};
  for (Op op : kOps)
    for (auto [offset, length] : cases)
      for (unsigned misalign : {0u, 1u, 7u})
        checkOperation(lib(), op, offset, length, misalign, rng);
}

TEST_P(StateInterface, RandomOperations) {
  std::mt19937_64 rng(0x5eed0003);
  for (int i = 0; i < 3000; ++i) {
    // The offset may equal the state size, which leaves only length 0. In a 160-byte state, offset
    // 150 allows lengths 0 to 10, and offset 160 gives rng() % 1, which is 0.
    const unsigned offset = rng() % (size() + 1);
    const unsigned length = rng() % (size() - offset + 1);
    checkOperation(lib(), kOps[rng() % std::size(kOps)], offset, length,
                   rng() % 32, rng);
  }
}

TEST_P(StateInterface, InitializeWritesExactlyTheState) {
  for (unsigned misalign : {0u, 1u, 9u}) {
    Guarded g(size(), misalign);
    lib().ops.initialize(g.data());
    EXPECT_EQ(g.bytes(), std::vector<unsigned char>(size(), 0));
    EXPECT_TRUE(g.canariesIntact());
  }
}

// After Initialize every range reads as zero, and data added to a range reads
// back unchanged.
TEST_P(StateInterface, AddThenExtractReturnsTheData) {
  std::mt19937_64 rng(0x5eed0004);
  for (int i = 0; i < 200; ++i) {
    const unsigned offset = rng() % size();
    const unsigned length = rng() % (size() - offset + 1);
    Guarded g(size(), rng() % 32);
    lib().ops.initialize(g.data());
    // Filled with a nonzero byte so that an extract that writes nothing cannot pass as having read
    // zeros.
    std::vector<unsigned char> out(length, 0xEE);
    lib().ops.extractBytes(g.data(), out.data(), offset, length);
    EXPECT_EQ(out, std::vector<unsigned char>(length, 0));
    const auto data = randomBytes(rng, length);
    // Adding is XOR, so on an all-zero range it leaves the data itself.
    lib().ops.addBytes(g.data(), data.data(), offset, length);
    lib().ops.extractBytes(g.data(), out.data(), offset, length);
    EXPECT_EQ(out, data);
  }
}

VORN_INSTANTIATE_FOR_ALL(StateInterface);

}  // namespace
}  // namespace vorn::test
