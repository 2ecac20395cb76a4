// A call made through tests/support/abi_probe.s: every general-purpose register is
// loaded with a chosen value (the argument registers with the arguments), the
// function is called through its pointer, and everything it could have
// disturbed is recorded: all general-purpose registers, the stack pointer,
// the flags (direction flag) and, on request, the sixteen vector registers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn::test {

// Register order of `in` and `out`.
enum AbiReg {
  kRax, kRbx, kRcx, kRdx, kRsi, kRdi, kRbp,
  kR8, kR9, kR10, kR11, kR12, kR13, kR14, kR15,
  kAbiRegs
};

struct AbiProbe {
  uint64_t fn;             // the function called
  uint64_t in[kAbiRegs];   // registers at the call
  uint64_t out[kAbiRegs];  // registers after the return
  uint64_t rspIn;          // stack pointer at the call
  uint64_t rspOut;         // stack pointer after the return
  uint64_t rflags;         // flags after the return
  uint64_t saveVectors;    // nonzero: record ymm0..ymm15 after the return
  uint64_t reserved[3];
  unsigned char ymm[16][32];
};

// The offsets tests/support/abi_probe.s uses.
static_assert(offsetof(AbiProbe, in) == 8);
static_assert(offsetof(AbiProbe, out) == 128);
static_assert(offsetof(AbiProbe, rspIn) == 248);
static_assert(offsetof(AbiProbe, rspOut) == 256);
static_assert(offsetof(AbiProbe, rflags) == 264);
static_assert(offsetof(AbiProbe, saveVectors) == 272);
static_assert(offsetof(AbiProbe, ymm) == 304);

constexpr uint64_t kDirectionFlag = uint64_t{1} << 10;

extern "C" void vorn_abi_probe(AbiProbe *probe);

}  // namespace vorn::test
