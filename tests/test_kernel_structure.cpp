// Constant time of the AVX-512 kernels, from their machine code: memcheck
// cannot run AVX-512 code, so every exported kernel of the built AVX-512
// libraries is disassembled (objdump) and must have no conditional branch
// but the loop over the blocks or rounds (one, backwards), no indirect jump
// or call, and no memory operand but an argument register (rdi, rsi, rdx:
// the state, the blocks or the loop's pointer) plus a constant, or a
// RIP-relative constant. The checker is itself shown instructions it must
// reject.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "deliverables.h"

namespace vorn::test {
namespace {

struct Insn {
  uint64_t address;
  std::string text;  // mnemonic and operands, AT&T syntax
};

// What breaks the rules in one kernel, or "" when nothing does. A kernel with
// a loop has exactly one conditional branch, backwards to inside itself.
std::string structuralFaults(const std::vector<Insn> &code, bool loop) {
  static const std::regex memory(R"((-?0x[0-9a-f]+|-?[0-9]+)?\(([^)]*)\))");
  static const std::regex branch(R"((?:^|\s)(j[a-z]+)\s+([0-9a-f]+)\b)");
  static const std::regex padding(R"((?:^|\s)nop[wl]?\b)");
  std::string faults;
  int conditional = 0;
  for (const Insn &i : code) {
    std::smatch m;
    const std::string &t = i.text;
    if (std::regex_search(t, padding)) continue;
    if (t.find('*') != std::string::npos) {
      faults += " indirect jump or call: " + t + ";";
      continue;
    }
    if (std::regex_search(t, m, branch)) {
      if (m[1] == "jmp") continue;
      ++conditional;
      const uint64_t target = std::stoull(m[2].str(), nullptr, 16);
      if (!loop) faults += " conditional branch: " + t + ";";
      else if (target >= i.address || target < code.front().address)
        faults += " a branch that is not a loop's: " + t + ";";
      continue;
    }
    if (t.find("call") != std::string::npos) faults += " call: " + t + ";";
    for (auto it = std::sregex_iterator(t.begin(), t.end(), memory);
         it != std::sregex_iterator(); ++it) {
      const std::string inside = (*it)[2];
      if (inside != "%rdi" && inside != "%rsi" && inside != "%rdx" &&
          inside != "%rip")
        faults += " memory operand " + it->str() + ": " + t + ";";
    }
  }
  if (loop && conditional != 1)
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
      {"the stack", at(0x120, "vmovdqu64 %zmm1,-0x40(%rsp)")},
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

class KernelStructure : public ::testing::TestWithParam<Deliverable> {};

TEST_P(KernelStructure, NoSecretDependentBranchOrAddress) {
  const Deliverable &d = GetParam();
  const auto functions = disassemble(d.path);
  ASSERT_FALSE(functions.empty()) << "cannot disassemble " << d.path;
  // Every kernel the library exports; those that take a count (the
  // absorbing kernels and permute_n) may loop on it.
  std::vector<std::pair<std::string, bool>> kernels;
  for (const char *const *k = d.kernelNames; *k != nullptr; ++k) {
    const std::string name(*k);
    const bool takesCount = name.find("absorb") != std::string::npos ||
                            name.ends_with("_n");
    kernels.push_back({name, takesCount});
  }
  EXPECT_GE(kernels.size(), 6u) << d.name << ": the catalogue lists too few";
  for (const auto &[name, loop] : kernels) {
    const auto it = functions.find(name);
    ASSERT_NE(it, functions.end()) << name << " not found in " << d.path;
    // Alignment padding after the last ret is not the kernel's.
    std::vector<Insn> code = it->second;
    while (!code.empty() && code.back().text.rfind("ret", 0) != 0) code.pop_back();
    ASSERT_FALSE(code.empty()) << name;
    EXPECT_EQ(structuralFaults(code, loop), "") << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Avx512Libraries, KernelStructure,
                         ::testing::ValuesIn(deliverablesWhere(
                             [](const Deliverable &d) {
                               return (d.kernels & kAvx512Kernels) != 0;
                             })),
                         DeliverableName());

}  // namespace
}  // namespace vorn::test
