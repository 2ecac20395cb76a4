// Constant time of the generated kernels, from their machine code: memcheck
// cannot run AVX-512 code, so every exported kernel of the built AVX-512
// libraries, and of the libraries with lane kernels, is disassembled
// (objdump) and must have no conditional branch but its loops (over the
// blocks or rounds, and the AVX2 lane kernels' over their parts and their
// two groups of four streams; backwards), no indirect jump or call, and no
// memory operand but an argument register (rdi, rsi, rdx: the state, the
// blocks or the loop's pointer) plus a constant, the stack pointer plus a constant (not
// below it; the stack pointer changed only by pushes and pops, by a
// constant, by a constant alignment mask and back from rbp), or a
// RIP-relative constant. The lane absorbing kernels also address their
// message pointers: registers loaded from the message array (rsi plus a
// constant) and changed after that only by adding a constant (the next
// block) or by the pop that restores them. The two-message kernels take
// their states in rdi and rsi and their blocks in rdx and rcx, changed only
// by adding a constant. The checker is itself shown instructions it must
// reject.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "library_table.h"

namespace vorn::test {
namespace {

struct Insn {
  uint64_t address;
  std::string text;  // mnemonic and operands, AT&T syntax
};

// Alignment padding: the nops, and xchg %ax,%ax (the two-byte nop).
bool isPadding(const std::string &t) {
  static const std::regex padding(R"((?:^|\s)nop[wl]?\b|^xchg\s+%ax,%ax$)");
  return std::regex_search(t, padding);
}

// The 64-bit register a register name belongs to: %r9d -> r9, %esi -> rsi.
std::string wideRegister(std::string r) {
  static const std::regex numbered(R"(^(r[0-9]+)[dwb]?$)");
  std::smatch m;
  if (std::regex_match(r, m, numbered)) return m[1];
  if (r.size() == 3 && r[0] == 'e') return "r" + r.substr(1);
  if (r.size() == 2) return "r" + r;
  return r;
}

// Where a kernel's message pointers come from.
enum class Messages {
  none,       // no pointers but the arguments rdi, rsi and rdx
  array,      // loaded from the array at rsi (the eight-lane kernels)
  arguments,  // rdx and rcx, as they were passed (the two-message kernels)
};

// Message pointers: the registers loaded from the message array, or passed
// as arguments. Faults when one is changed otherwise than by adding a
// constant or by pop.
std::string pointerFaults(const std::vector<Insn> &code, std::set<std::string> &pointers) {
  static const std::regex load(R"(^mov\s+(?:0x[0-9a-f]+)?\(%rsi\),%(r\w+)$)");
  static const std::regex advance(R"(^add\s+\$0x[0-9a-f]+,%(r\w+)$)");
  static const std::regex restore(R"(^pop\s+%(r\w+)$)");
  static const std::regex written(R"(%([a-z0-9]+)\s*$)");
  std::string faults;
  for (const Insn &i : code) {
    const std::string t = i.text.substr(0, i.text.find(" #"));
    std::smatch m;
    if (isPadding(t)) continue;
    if (std::regex_match(t, m, load)) {
      pointers.insert(m[1]);
      continue;
    }
    if (std::regex_match(t, m, advance) || std::regex_match(t, m, restore)) continue;
    // The destination comes last; a store's is memory, not a register.
    if (std::regex_search(t, m, written) && pointers.count(wideRegister(m[1])) &&
        t.rfind("push", 0) != 0 && t.rfind("cmp", 0) != 0 && t.rfind("test", 0) != 0)
      faults += " a message pointer changed: " + t + ";";
  }
  return faults;
}

// What breaks the rules in one kernel, or "" when nothing does. A kernel with
// `loops` loops has exactly that many conditional branches, each backwards
// to inside itself. With `messages`, the kernel may also address memory
// through message pointers.
std::string structuralFaults(const std::vector<Insn> &code, int loops,
                             Messages messages = Messages::none) {
  static const std::regex memory(R"((-?0x[0-9a-f]+|-?[0-9]+)?\(([^)]*)\))");
  static const std::regex branch(R"((?:^|\s)(j[a-z]+)\s+([0-9a-f]+)\b)");
  // What may write the stack pointer besides push and pop: a constant off
  // it, a constant alignment mask, and the caller's value back from rbp.
  static const std::regex toRsp(R"(,%rsp$)");
  static const std::regex rspFrame(
      R"(^(?:sub|add|and)\s+\$0x[0-9a-f]+,%rsp$|^mov\s+%rbp,%rsp$)");
  std::set<std::string> pointers;
  if (messages == Messages::arguments) pointers = {"rdx", "rcx"};
  std::string faults = messages != Messages::none ? pointerFaults(code, pointers) : "";
  int conditional = 0;
  for (const Insn &i : code) {
    std::smatch m;
    const std::string &t = i.text;
    if (isPadding(t)) continue;
    if (t.find('*') != std::string::npos) {
      faults += " indirect jump or call: " + t + ";";
      continue;
    }
    if (std::regex_search(t, m, branch)) {
      if (m[1] == "jmp") continue;
      ++conditional;
      const uint64_t target = std::stoull(m[2].str(), nullptr, 16);
      if (loops == 0) faults += " conditional branch: " + t + ";";
      else if (target >= i.address || target < code.front().address)
        faults += " a branch that is not a loop's: " + t + ";";
      continue;
    }
    if (t.find("call") != std::string::npos) faults += " call: " + t + ";";
    if (std::regex_search(t, toRsp) && !std::regex_search(t, rspFrame))
      faults += " the stack pointer changed: " + t + ";";
    for (auto it = std::sregex_iterator(t.begin(), t.end(), memory);
         it != std::sregex_iterator(); ++it) {
      const std::string inside = (*it)[2];
      const bool frame = inside == "%rsp" && (*it)[1].str().rfind('-', 0) != 0;
      if (inside != "%rdi" && inside != "%rsi" && inside != "%rdx" &&
          inside != "%rip" && !frame && !pointers.count(inside.substr(1)))
        faults += " memory operand " + it->str() + ": " + t + ";";
    }
  }
  if (loops != conditional)
    faults += " " + std::to_string(conditional) + " conditional branches;";
  return faults;
}

TEST(KernelStructure, CheckerRejectsWhatLeaksAndAcceptsTheLoop) {
  const auto at = [](uint64_t a, const char *t) { return Insn{a, t}; };
  const std::vector<Insn> good = {
      at(0x100, "endbr64"),
      at(0x104, "vmovdqu64 0x40(%rdi),%zmm1"),
      at(0x10b, "vpxorq 0x1234(%rip),%zmm1,%zmm1        # 2000 <RC_58_l0_r0>"),
      at(0x112, "vmovdqu64 0x38(%rsi),%zmm2{%k1}{z}"),
      at(0x119, "vpxorq (%rdx),%zmm0,%zmm0"),
      at(0x11c, "nopl   0x0(%rax)"),
      at(0x11f, "sub    $0x1,%rdx"),
      at(0x123, "jae    112 <k+0x12>"),
      at(0x125, "ret")};
  EXPECT_EQ(structuralFaults(good, true), "");
  const struct {
    const char *what;
    Insn bad;
  } cases[] = {
      {"a branch forwards", at(0x120, "je     124 <k+0x24>")},
      {"a second loop", at(0x120, "jne    104 <k+0x4>")},
      {"an indexed load", at(0x120, "vmovdqu64 (%rdi,%rax,8),%zmm1")},
      {"a table lookup", at(0x120, "movzbl 0x10(%rip,%rcx,1),%eax")},
      {"the stack below its pointer", at(0x120, "vmovdqu64 %zmm1,-0x40(%rsp)")},
      {"the stack through a register", at(0x120, "vmovdqu (%rsp,%rax,1),%ymm1")},
      {"a frame of a variable size", at(0x120, "sub    %rax,%rsp")},
      {"the stack pointer from data", at(0x120, "mov    %rax,%rsp")},
      {"a computed base", at(0x120, "vpxorq (%rax),%zmm1,%zmm1")},
      {"an indirect jump", at(0x120, "notrack jmp *%rax")},
      {"a jump through memory", at(0x120, "jmp    *0x10(%rip)")},
      {"a call", at(0x120, "call   200 <f>")},
  };
  for (const auto &c : cases) {
    std::vector<Insn> code = good;
    code.insert(code.end() - 1, c.bad);
    EXPECT_NE(structuralFaults(code, true), "") << c.what;
  }
  EXPECT_NE(structuralFaults(good, false), "") << "a loop in a straight kernel";

  // An eight-lane kernel: message pointers from the array, advanced per block.
  const std::vector<Insn> lanes = {
      at(0x100, "endbr64"),
      at(0x104, "push   %rbx"),
      at(0x105, "kmovw  %ecx,%k7"),
      at(0x109, "mov    (%rsi),%r8"),
      at(0x10c, "mov    0x30(%rsi),%rbx"),
      at(0x110, "mov    0x38(%rsi),%rsi"),
      at(0x114, "vmovdqu64 0x40(%rdi),%zmm1"),
      at(0x11b, "vmovdqu64 0x40(%r8),%zmm2{%k3}{z}"),
      at(0x122, "vmovdqu64 (%rbx),%zmm3{%k4}{z}"),
      at(0x128, "vpxorq 0x1234(%rip){1to8},%zmm1,%zmm1        # 2000 <RC_58>"),
      at(0x12f, "add    $0x78,%r8"),
      at(0x133, "add    $0x78,%rbx"),
      at(0x137, "sub    $0x1,%rdx"),
      at(0x13b, "jae    11b <k+0x1b>"),
      at(0x13d, "vmovdqu64 %zmm1,0x40(%rdi){%k7}"),
      at(0x144, "pop    %rbx"),
      at(0x145, "ret")};
  EXPECT_EQ(structuralFaults(lanes, true, Messages::array), "");
  EXPECT_NE(structuralFaults(lanes, true), "") << "message pointers where none are";
  const struct {
    const char *what;
    Insn bad;
  } laneCases[] = {
      {"a base not loaded from the array", at(0x136, "vmovdqu64 (%r9),%zmm1")},
      {"a pointer overwritten", at(0x136, "mov    %rax,%r8")},
      {"a pointer advanced by a variable", at(0x136, "add    %rax,%r8")},
      {"a pointer's low half changed", at(0x136, "xor    %r8d,%r8d")},
      {"a pointer indexed", at(0x136, "vmovdqu64 (%r8,%rax,8),%zmm1")},
  };
  for (const auto &c : laneCases) {
    std::vector<Insn> code = lanes;
    code.insert(code.begin() + 12, c.bad);
    EXPECT_NE(structuralFaults(code, true, Messages::array), "") << c.what;
  }

  // An AVX2 lane kernel: a frame on the stack, a loop over the blocks inside
  // one over the groups, the block count from the lane mask by cmov.
  const std::vector<Insn> groups = {
      at(0x100, "endbr64"),
      at(0x104, "push   %rbx"),
      at(0x105, "push   %rbp"),
      at(0x106, "mov    %rsp,%rbp"),
      at(0x109, "and    $0xffffffffffffffe0,%rsp"),
      at(0x10d, "sub    $0xa80,%rsp"),
      at(0x114, "mov    %rdx,%rbx"),
      at(0x117, "mov    $0x2,%eax"),
      at(0x11c, "mov    0x8(%rsi),%r9"),
      at(0x120, "mov    $0x0,%edx"),
      at(0x125, "test   $0xf,%cl"),
      at(0x128, "cmovne %rbx,%rdx"),
      at(0x12c, "vmovdqu 0xa40(%rsp),%ymm1"),
      at(0x135, "vpmaskmovq 0x20(%r9),%ymm1,%ymm2"),
      at(0x13b, "vmovdqu %ymm2,0x40(%rsp)"),
      at(0x141, "add    $0x58,%r9"),
      at(0x145, "sub    $0x1,%rdx"),
      at(0x149, "jae    12c <k+0x2c>"),
      at(0x14b, "add    $0x20,%rdi"),
      at(0x14f, "add    $0x20,%rsi"),
      at(0x153, "shr    $0x4,%ecx"),
      at(0x156, "sub    $0x1,%eax"),
      at(0x159, "jne    11c <k+0x1c>"),
      at(0x15b, "mov    %rbp,%rsp"),
      at(0x15e, "pop    %rbp"),
      at(0x15f, "pop    %rbx"),
      at(0x160, "ret")};
  EXPECT_EQ(structuralFaults(groups, 2, Messages::array), "");
  EXPECT_NE(structuralFaults(groups, 1, Messages::array), "")
      << "a loop more than the kernel has";
  const struct {
    const char *what;
    Insn bad;
  } frameCases[] = {
      {"a stack slot chosen by data", at(0x13f, "vmovdqu %ymm2,0x40(%rsp,%rbx,8)")},
      {"the stack pointer moved by data", at(0x13f, "add    %rdx,%rsp")},
      {"a branch out of the loops", at(0x13f, "jne    15b <k+0x5b>")},
  };
  for (const auto &c : frameCases) {
    std::vector<Insn> code = groups;
    code.insert(code.begin() + 15, c.bad);
    EXPECT_NE(structuralFaults(code, 2, Messages::array), "") << c.what;
  }

  // A two-message kernel: states at rdi and rsi, blocks at rdx and rcx.
  const std::vector<Insn> pair = {
      at(0x100, "endbr64"),
      at(0x104, "vmovdqu64 (%rdi),%zmm1"),
      at(0x10a, "vmovdqu64 0x40(%rsi),%zmm2"),
      at(0x111, "vmovdqu64 0x40(%rdx),%zmm3{%k1}{z}"),
      at(0x118, "vpxorq (%rcx),%zmm2,%zmm2"),
      at(0x11e, "vmovdqu64 %zmm2,0x80(%rsi)"),
      at(0x125, "add    $0x78,%rdx"),
      at(0x129, "add    $0x78,%rcx"),
      at(0x12d, "sub    $0x1,%r8"),
      at(0x131, "jae    111 <k+0x11>"),
      at(0x133, "vmovdqu64 %zmm1,(%rdi)"),
      at(0x139, "ret")};
  EXPECT_EQ(structuralFaults(pair, true, Messages::arguments), "");
  EXPECT_NE(structuralFaults(pair, true), "") << "a second message where none is";
  const struct {
    const char *what;
    Insn bad;
  } pairCases[] = {
      {"blocks through another register", at(0x12c, "vmovdqu64 (%r8),%zmm1")},
      {"a message pointer swapped", at(0x12c, "xchg   %rcx,%rdx")},
      {"a message pointer advanced by a variable", at(0x12c, "add    %r8,%rcx")},
      {"a message pointer indexed", at(0x12c, "vmovdqu64 (%rcx,%rax,8),%zmm1")},
  };
  for (const auto &c : pairCases) {
    std::vector<Insn> code = pair;
    code.insert(code.begin() + 8, c.bad);
    EXPECT_NE(structuralFaults(code, true, Messages::arguments), "") << c.what;
  }
}

// Every function of the library's machine code, by name.
std::map<std::string, std::vector<Insn>> disassemble(const std::string &path) {
  std::map<std::string, std::vector<Insn>> out;
  const std::string command =
      std::string(VORN_OBJDUMP) + " -d --no-show-raw-insn " + path;
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  static const std::regex header(R"(^[0-9a-f]+ <([^>]+)>:$)");
  static const std::regex line(R"(^\s*([0-9a-f]+):\s+(.*)$)");
  std::vector<Insn> *current = nullptr;
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) {
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    std::smatch m;
    if (std::regex_match(s, m, header)) {
      current = &out[m[1]];
    } else if (current != nullptr && std::regex_match(s, m, line)) {
      current->push_back({std::stoull(m[1].str(), nullptr, 16), m[2]});
    } else if (s.empty()) {
      current = nullptr;
    }
  }
  pclose(p);
  return out;
}

class KernelStructure : public ::testing::TestWithParam<LibraryInfo> {};

TEST_P(KernelStructure, NoSecretDependentBranchOrAddress) {
  const LibraryInfo &d = GetParam();
  const auto functions = disassemble(d.path);
  ASSERT_FALSE(functions.empty()) << "cannot disassemble " << d.path;
  // Every kernel of the library's sets, by role: those that take a count
  // (the absorbing kernels and the N-round permutation) may loop on it, the
  // AVX2 lane kernels loop over their parts, groups and passes, and the
  // absorbing kernels of several states address their messages through
  // pointers. (A library's one-state AVX2 kernels are left to memcheck: the
  // test constant_time runs them.)
  struct Kernel {
    std::string name;
    int loops;
    Messages messages;
  };
  std::vector<Kernel> kernels;
  size_t exported = 0;
  for (const char *const *k = d.kernelNames; *k != nullptr; ++k) ++exported;
  for (const catalog::KernelSet *const *s = d.row->kernelSets; *s != nullptr; ++s) {
    const KernelSet &set = **s;
    if (d.needs != catalog::Feature::kAvx512 && set.lanes == 0) {
      for (const char *name : {set.permute12, set.permute6, set.permuteN, set.roundWithRow})
        exported -= name != nullptr;
      for (const char *name : set.rounds) exported -= name != nullptr;
      for (const char *name : set.absorb) exported -= name != nullptr;
      continue;
    }
    // The AVX2 lane kernels' loops: a part for both groups at once (run
    // zero times or once) with its passes over the rounds, and a loop over
    // the groups with a part for a group alone (zero times or once); the
    // absorbing kernels also loop over the blocks in each part.
    const bool avx2Lanes = set.kind == catalog::kAvx2X8Kernels;
    const int groups = avx2Lanes ? 4 : 0;
    for (const char *name : {set.permute12, set.permute6, set.roundWithRow})
      if (name != nullptr) kernels.push_back({name, groups, Messages::none});
    for (const char *name : set.rounds)
      if (name != nullptr) kernels.push_back({name, 0, Messages::none});
    if (set.permuteN != nullptr) kernels.push_back({set.permuteN, 1, Messages::none});
    const Messages messages = set.lanes != 0    ? Messages::array
                              : set.states > 1 ? Messages::arguments
                                               : Messages::none;
    for (const char *name : set.absorb)
      if (name != nullptr) kernels.push_back({name, avx2Lanes ? 6 : 1, messages});
  }
  EXPECT_EQ(kernels.size(), exported) << d.name << ": a kernel without a role";
  // A whole permutation and the absorbing kernels of three rates at least.
  EXPECT_GE(kernels.size(), 4u) << d.name << ": the catalogue lists too few";
  for (const auto &[name, loops, messages] : kernels) {
    const auto it = functions.find(name);
    ASSERT_NE(it, functions.end()) << name << " not found in " << d.path;
    // Alignment padding after the last ret is not the kernel's.
    std::vector<Insn> code = it->second;
    while (!code.empty() && code.back().text.rfind("ret", 0) != 0) code.pop_back();
    ASSERT_FALSE(code.empty()) << name;
    EXPECT_EQ(structuralFaults(code, loops, messages), "") << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Avx512AndLaneLibraries, KernelStructure,
                         ::testing::ValuesIn(librariesWhere(
                             [](const LibraryInfo &d) {
                               return (d.kernels & kAvx512Kernels) != 0 ||
                                      !laneAbsorbKernels(d).empty();
                             })),
                         LibraryName());

}  // namespace
}  // namespace vorn::test
