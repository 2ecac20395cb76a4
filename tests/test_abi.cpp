// The calling convention of every exported kernel, checked from the outside
// by the assembly trampoline tests/support/abi_probe.s: random values in every
// general-purpose register at the call (the arguments in their registers),
// then any callee-saved register not restored, a moved stack pointer or a set
// direction flag is reported. The vector kernels (whole permutations, and the
// Vorn-1536 one-round kernel) promise more: no general-purpose register
// changes at all. Kernels that use vector registers must leave with the upper halves
// cleared (vzeroupper). Each call must also compute what a plain call does,
// whatever the registers held. The eight-lane kernels get their lane mask
// with garbage above its low 32 bits; the two-message kernels get their two
// states side by side.
#include <gtest/gtest.h>

#include <array>

#include "abi_probe.h"
#include "library_table.h"
#include "library_test.h"
#include "support.h"

namespace vorn::test {
namespace {

const char *const kRegNames[kAbiRegs] = {"rax", "rbx", "rcx", "rdx", "rsi",
                                         "rdi", "rbp", "r8",  "r9",  "r10",
                                         "r11", "r12", "r13", "r14", "r15"};
const AbiReg kCalleeSaved[] = {kRbx, kRbp, kR12, kR13, kR14, kR15};

enum class Args {
  State, StateCount, StateBlocks, StateRow,
  LaneStates,  // eight lane-sliced states, a lane mask
  LaneBlocks,  // eight lane-sliced states, eight messages, blocks, a lane mask
  PairBlocks,  // two states, two messages, blocks
};

struct Entry {
  std::string name;
  Args args;
  bool keepsAllRegisters;  // changes no general-purpose register
  bool vector;             // must clear the vector upper halves
};

std::vector<Entry> entriesOf(const LibraryInfo &d) {
  std::vector<Entry> e;
  const std::string p(d.prefix);
  if (d.kernels & kRoundKernels) {
    const KernelSet &k = kernelSet(d, kRoundKernels);
    e.push_back({k.permute12, Args::State, true, true});
    e.push_back({k.permute6, Args::State, true, true});
    for (const char *round : k.rounds)
      e.push_back({round, Args::State, false, false});
    e.push_back({p + "_Permute_Nrounds", Args::StateCount, false, false});
    e.push_back({p + "_Permute_6rounds", Args::State, false, true});
    e.push_back({p + "_Permute_12rounds", Args::State, false, true});
  }
  for (const AbsorbKernel &k : absorbKernels(d))
    e.push_back({k.name, Args::StateBlocks, false, true});
  if (d.kernels & k1536Kernels) {
    const KernelSet &k = kernelSet(d, k1536Kernels);
    e.push_back({k.permute12, Args::State, true, true});
    e.push_back({k.roundWithRow, Args::StateRow, true, true});
    e.push_back({p + "_Permute_Nrounds", Args::StateCount, false, true});
    e.push_back({p + "_Permute_6rounds", Args::State, false, true});
    e.push_back({p + "_Permute_12rounds", Args::State, false, true});
  }
  if (d.kernels & kAvx512Kernels) {
    const KernelSet &k = kernelSet(d, kAvx512Kernels);
    e.push_back({k.permute12, Args::State, true, true});
    e.push_back({k.permute6, Args::State, true, true});
    e.push_back({k.permuteN, Args::StateCount, false, true});
    e.push_back({p + "_Permute_Nrounds", Args::StateCount, false, true});
    e.push_back({p + "_Permute_6rounds", Args::State, false, true});
    e.push_back({p + "_Permute_12rounds", Args::State, false, true});
  }
  for (const AbsorbKernel &k : pairAbsorbKernels(d))
    e.push_back({k.name, Args::PairBlocks, false, true});
  for (const AbsorbKernel &k : laneAbsorbKernels(d))
    e.push_back({k.name, Args::LaneBlocks, false, true});
  if (!laneAbsorbKernels(d).empty())
    e.push_back({lanePermute12(d), Args::LaneStates, false, true});
  return e;
}

// What the probe saw that the convention forbids, or "" when nothing.
std::string faults(const Entry &e, const AbiProbe &p) {
  std::string f;
  for (AbiReg r : kCalleeSaved)
    if (p.out[r] != p.in[r]) f += std::string(" callee-saved ") + kRegNames[r];
  if (e.keepsAllRegisters)
    for (int r = 0; r < kAbiRegs; ++r)
      if (p.out[r] != p.in[r]) f += std::string(" changed ") + kRegNames[r];
  if (p.rspOut != p.rspIn) f += " stack pointer";
  if (p.rflags & kDirectionFlag) f += " direction flag set";
  if (e.vector)
    for (int v = 0; v < 16; ++v)
      for (int b = 16; b < 32; ++b)
        if (p.ymm[v][b] != 0) {
          f += " upper half of ymm" + std::to_string(v);
          break;
        }
  return f;
}

class Abi : public LibraryTest {
 protected:
};

TEST_P(Abi, KernelsKeepTheCallingConvention) {
  std::mt19937_64 rng(0x5eed0200);
  const auto entries = entriesOf(GetParam());
  ASSERT_FALSE(entries.empty());
  constexpr unsigned kBlocks = 3;
  for (const Entry &e : entries) {
    void *fn = lib().symbol(e.name);
    const bool lanes = e.args == Args::LaneStates || e.args == Args::LaneBlocks;
    const bool pair = e.args == Args::PairBlocks;
    // Eight lane-sliced states are 64-byte aligned.
    const unsigned one = GetParam().stateBytes();
    const unsigned size = one * (lanes ? 8 : pair ? 2 : 1);
    for (int trial = 0; trial < 3; ++trial) {
      const auto input = randomBytes(rng, size);
      const auto blocks = randomBytes(rng, size * kBlocks);
      const auto row = randomBytes(rng, 32);
      // Garbage above the low 32 bits of the round count must be ignored.
      const uint64_t count = (rng() << 32) | (rng() % 14);
      // A lane mask: some streams, never the same twice.
      const unsigned mask = std::array{0xffu, 0x5du, 0x80u}[trial];
      const unsigned char *messages[8];
      for (unsigned j = 0; j < 8; ++j)
        messages[j] = mask >> j & 1 ? blocks.data() + j * kBlocks * 8 : nullptr;

      Guarded probed(size, lanes ? 0 : 1 + trial), plain(size, lanes ? 0 : 1 + trial);
      probed.set(input);
      plain.set(input);

      AbiProbe p{};
      p.fn = reinterpret_cast<uint64_t>(fn);
      for (uint64_t &r : p.in) r = rng();
      p.in[kRdi] = reinterpret_cast<uint64_t>(probed.data());
      if (e.args == Args::StateCount) p.in[kRsi] = count;
      if (e.args == Args::StateBlocks) {
        p.in[kRsi] = reinterpret_cast<uint64_t>(blocks.data());
        p.in[kRdx] = kBlocks;
      }
      if (e.args == Args::StateRow)
        p.in[kRsi] = reinterpret_cast<uint64_t>(row.data());
      if (e.args == Args::LaneStates) p.in[kRsi] = (rng() << 32) | mask;
      if (e.args == Args::LaneBlocks) {
        p.in[kRsi] = reinterpret_cast<uint64_t>(messages);
        p.in[kRdx] = kBlocks;
        p.in[kRcx] = (rng() << 32) | mask;
      }
      // The second state right after the first; the second message's blocks
      // at an odd distance after the first's.
      const unsigned char *blocks1 = blocks.data() + size * kBlocks / 2 + 7;
      if (pair) {
        p.in[kRsi] = reinterpret_cast<uint64_t>(probed.data() + one);
        p.in[kRdx] = reinterpret_cast<uint64_t>(blocks.data());
        p.in[kRcx] = reinterpret_cast<uint64_t>(blocks1);
        p.in[kR8] = kBlocks;
      }
      p.saveVectors = e.vector;
      vorn_abi_probe(&p);
      EXPECT_EQ(faults(e, p), "") << e.name;

      switch (e.args) {
        case Args::State:
          reinterpret_cast<void (*)(void *)>(fn)(plain.data());
          break;
        case Args::StateCount:
          reinterpret_cast<void (*)(void *, unsigned)>(fn)(
              plain.data(), static_cast<unsigned>(count));
          break;
        case Args::StateBlocks:
          reinterpret_cast<void (*)(void *, const unsigned char *, uint64_t)>(fn)(
              plain.data(), blocks.data(), kBlocks);
          break;
        case Args::StateRow:
          reinterpret_cast<void (*)(void *, const void *)>(fn)(plain.data(),
                                                               row.data());
          break;
        case Args::LaneStates:
          reinterpret_cast<void (*)(void *, unsigned)>(fn)(plain.data(), mask);
          break;
        case Args::LaneBlocks:
          reinterpret_cast<void (*)(void *, const unsigned char *const *, uint64_t,
                                    unsigned)>(fn)(plain.data(), messages, kBlocks,
                                                   mask);
          break;
        case Args::PairBlocks:
          reinterpret_cast<void (*)(void *, void *, const unsigned char *,
                                    const unsigned char *, uint64_t)>(fn)(
              plain.data(), plain.data() + one, blocks.data(), blocks1, kBlocks);
          break;
      }
      EXPECT_EQ(hex(probed.bytes()), hex(plain.bytes())) << e.name;
      EXPECT_TRUE(probed.canariesIntact()) << e.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(GeneratedLibraries, Abi,
                         ::testing::ValuesIn(librariesWhere(
                             [](const LibraryInfo &d) {
                               return d.kernels != kNoKernels;
                             })),
                         LibraryName());

}  // namespace
}  // namespace vorn::test
