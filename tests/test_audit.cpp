// The binary interface of every library, read from its ELF file: it exports
// exactly CryptHash, its nine state-interface names and its kernels; it needs
// libc.so.6 and nothing else; from libc it takes memcpy and memset only; its
// calls to its own names are bound inside it; its stack is not executable. With VORN_AUDIT_LIBDIR set, the installed copies
// in that directory are audited instead of the build tree's.
#include <elf.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "library_test.h"
#include "support.h"

// The program's own definitions of names the libraries export and call. This
// executable exports them (ENABLE_EXPORTS), so they are in the global scope,
// where a library's relocation to its own name would find them first. They
// count their calls and compute nothing.
namespace {
std::atomic<int> gInterposerCalls{0};
}
#define VORN_INTERPOSER(name) \
  extern "C" __attribute__((visibility("default"), used)) void name() { \
    ++gInterposerCalls; \
  }
#define VORN_INTERPOSE_STATE(prefix)          \
  VORN_INTERPOSER(prefix##_Initialize)        \
  VORN_INTERPOSER(prefix##_AddBytes)          \
  VORN_INTERPOSER(prefix##_ExtractBytes)      \
  VORN_INTERPOSER(prefix##_Permute_6rounds)   \
  VORN_INTERPOSER(prefix##_Permute_12rounds)
VORN_INTERPOSE_STATE(Vorn1280_plain)
VORN_INTERPOSE_STATE(Vorn1536_plain)
VORN_INTERPOSE_STATE(Vorn1280_avx2)
VORN_INTERPOSE_STATE(Vorn1536_avx2)
VORN_INTERPOSER(vorn_permute6)
VORN_INTERPOSER(vorn_permute12)
VORN_INTERPOSER(vorn_absorb_blocks_edmc_r88)
VORN_INTERPOSER(vorn_absorb_blocks_edmc_r56)
VORN_INTERPOSER(vorn_absorb_blocks_edmc_r24)
VORN_INTERPOSER(vorn1536_p12)
VORN_INTERPOSER(vorn1536_round)

namespace vorn::test {
namespace {

struct ElfFacts {
  std::set<std::string> exported, undefined, needed;
  // Names that dynamic relocations refer to: each is resolved by the dynamic
  // linker, which may take it from another object.
  std::set<std::string> relocated;
  // DT_RUNPATH and DT_RPATH, split at ':'.
  std::vector<std::string> runPath;
  bool hasStackHeader = false;
  bool stackExecutable = true;
};

ElfFacts readElf(const std::string &path) {
  ElfFacts facts;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  const std::string file((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  if (file.size() < sizeof(Elf64_Ehdr)) return facts;
  const char *base = file.data();
  const auto *eh = reinterpret_cast<const Elf64_Ehdr *>(base);
  EXPECT_EQ(eh->e_ident[EI_CLASS], ELFCLASS64);
  EXPECT_EQ(eh->e_machine, EM_X86_64);

  const auto *ph = reinterpret_cast<const Elf64_Phdr *>(base + eh->e_phoff);
  for (unsigned i = 0; i < eh->e_phnum; ++i)
    if (ph[i].p_type == PT_GNU_STACK) {
      facts.hasStackHeader = true;
      facts.stackExecutable = (ph[i].p_flags & PF_X) != 0;
    }

  const auto *sh = reinterpret_cast<const Elf64_Shdr *>(base + eh->e_shoff);
  for (unsigned i = 0; i < eh->e_shnum; ++i) {
    if (sh[i].sh_type == SHT_DYNSYM) {
      const char *strings = base + sh[sh[i].sh_link].sh_offset;
      const auto *sym = reinterpret_cast<const Elf64_Sym *>(base + sh[i].sh_offset);
      for (size_t k = 1; k < sh[i].sh_size / sizeof(Elf64_Sym); ++k) {
        const std::string name = strings + sym[k].st_name;
        const unsigned bind = ELF64_ST_BIND(sym[k].st_info);
        if (bind == STB_LOCAL) continue;
        if (sym[k].st_shndx == SHN_UNDEF)
          facts.undefined.insert(name);
        else
          facts.exported.insert(name);
      }
    }
    if (sh[i].sh_type == SHT_RELA) {
      const Elf64_Shdr &symtab = sh[sh[i].sh_link];
      if (symtab.sh_type != SHT_DYNSYM) continue;
      const char *strings = base + sh[symtab.sh_link].sh_offset;
      const auto *sym = reinterpret_cast<const Elf64_Sym *>(base + symtab.sh_offset);
      const auto *rela = reinterpret_cast<const Elf64_Rela *>(base + sh[i].sh_offset);
      for (size_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Rela); ++k)
        if (const size_t index = ELF64_R_SYM(rela[k].r_info); index != 0)
          facts.relocated.insert(strings + sym[index].st_name);
    }
    if (sh[i].sh_type == SHT_DYNAMIC) {
      const char *strings = base + sh[sh[i].sh_link].sh_offset;
      const auto *dyn = reinterpret_cast<const Elf64_Dyn *>(base + sh[i].sh_offset);
      for (size_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Dyn); ++k)
        if (dyn[k].d_tag == DT_NEEDED) {
          facts.needed.insert(strings + dyn[k].d_un.d_val);
        } else if (dyn[k].d_tag == DT_RUNPATH || dyn[k].d_tag == DT_RPATH) {
          std::string_view list = strings + dyn[k].d_un.d_val;
          for (;;) {
            const size_t colon = list.find(':');
            facts.runPath.emplace_back(list.substr(0, colon));
            if (colon == std::string_view::npos) break;
            list.remove_prefix(colon + 1);
          }
        }
    }
  }
  return facts;
}

std::set<std::string> expectedExports(const LibraryInfo &d) {
  std::set<std::string> names = {"CryptHash"};
  for (const char *op :
       {"Initialize", "AddBytes", "OverwriteBytes", "OverwriteWithZeroes",
        "ExtractBytes", "ExtractAndAddBytes", "Permute_Nrounds",
        "Permute_6rounds", "Permute_12rounds"})
    names.insert(std::string(d.prefix) + "_" + op);
  // The kernels its row in the catalogue lists (the kernel suites call the
  // specified ones by their literal names).
  for (const char *const *k = d.kernelNames; *k != nullptr; ++k) names.insert(*k);
  return names;
}

// No dynamic relocation names a symbol the library defines itself: its calls
// to its own exported functions cannot be taken over by another library or
// the program defining the same name.
void expectOwnNamesBoundLocally(const ElfFacts &f, const std::string &path) {
  for (const auto &name : f.relocated)
    EXPECT_EQ(f.exported.count(name), 0u)
        << path << " reaches its own " << name << " through a relocation";
}

class Audit : public ::testing::TestWithParam<LibraryInfo> {};

TEST_P(Audit, ExactBinaryInterface) {
#ifdef VORN_SANITIZED
  GTEST_SKIP() << "a sanitizer build carries the sanitizer runtime";
#endif
  std::string path = GetParam().path;
  if (const char *dir = std::getenv("VORN_AUDIT_LIBDIR")) {
    if (GetParam().testOnly) GTEST_SKIP() << "not installed";
    path = std::string(dir) + "/lib" + std::string(GetParam().name) + ".so";
  }
  const ElfFacts f = readElf(path);
  EXPECT_EQ(f.exported, expectedExports(GetParam())) << path;
  // Symbol versions aside, only memcpy and memset are taken from libc.
  EXPECT_EQ(f.undefined, (std::set<std::string>{"memcpy", "memset"})) << path;
  EXPECT_EQ(f.needed, std::set<std::string>{"libc.so.6"}) << path;
  EXPECT_TRUE(f.hasStackHeader) << path << " has no GNU_STACK header";
  EXPECT_FALSE(f.stackExecutable) << path << " asks for an executable stack";
  expectOwnNamesBoundLocally(f, path);
}

// The functions vorn.h declares: every "VORN_EXPORT ... vorn_name(".
std::set<std::string> declaredInVornH() {
  std::ifstream in(VORN_H_PATH);
  EXPECT_TRUE(in) << "cannot open " << VORN_H_PATH;
  const std::string text((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  static const std::regex declaration(R"(VORN_EXPORT[^;(]*\b(vorn_\w+)\s*\()");
  std::set<std::string> names;
  for (std::sregex_iterator it(text.begin(), text.end(), declaration), end;
       it != end; ++it)
    names.insert((*it)[1]);
  return names;
}

// libvorn exports exactly the functions vorn.h declares, none of the hash
// libraries' names, and loads the hash libraries rather than linking them.
TEST(AuditLibvorn, ExportsOnlyItsOwnNamesAndLinksNoHashLibrary) {
#ifdef VORN_SANITIZED
  GTEST_SKIP() << "a sanitizer build carries the sanitizer runtime";
#endif
  std::string path = VORN_LIBVORN_PATH;
  if (const char *dir = std::getenv("VORN_AUDIT_LIBDIR"))
    path = std::string(dir) + "/libvorn.so";
  const ElfFacts f = readElf(path);
  const std::set<std::string> declared = declaredInVornH();
  EXPECT_GE(declared.size(), 20u) << "vorn.h read wrongly";
  EXPECT_TRUE(declared.count("vorn_version"));
  EXPECT_EQ(f.exported, declared) << path;
  for (const auto &lib : f.needed)
    EXPECT_EQ(lib.rfind("libvorn", 0), std::string::npos)
        << path << " needs " << lib;
  EXPECT_TRUE(f.undefined.count("dlopen")) << path;
  EXPECT_FALSE(f.stackExecutable) << path;
  expectOwnNamesBoundLocally(f, path);
}

VORN_INSTANTIATE_FOR_ALL(Audit);

// vornsum finds libvorn through its run path. Every entry is absolute or
// relative to vornsum itself: an empty or relative entry is searched from
// the current directory, where anyone may have left a libvorn.so.1.
TEST(AuditVornsum, RunPathNeverReachesTheWorkingDirectory) {
  std::string path = VORNSUM_PATH;
  if (const char *dir = std::getenv("VORN_AUDIT_BINDIR"))
    path = std::string(dir) + "/vornsum";
  const ElfFacts f = readElf(path);
  EXPECT_FALSE(f.runPath.empty()) << path << " has no run path to libvorn";
  for (const auto &entry : f.runPath)
    EXPECT_TRUE(entry.rfind('/', 0) == 0 || entry.rfind("$ORIGIN", 0) == 0)
        << path << ": run path entry '" << entry << "'";
}

// A program that defines the names a library calls (above) changes nothing:
// the library still reaches its own code, and gives its reference digest over
// whole blocks and the padding. The messages are the filler of the reference
// table (byte i = (37 i + 1) mod 256).
class Interposition : public LibraryTest {};

TEST_P(Interposition, ProgramsOwnNamesDoNotTakeOverTheLibrarysCalls) {
  const bool dm12 = GetParam().step == Step::DM12;
  const size_t n = dm12 ? 88 : 300;
  const char *expected = dm12                        ? "a0d5287a28af42d9168571ac2580be17"
                         : GetParam().width == 1280 ? "eaa83fd24692a83462c1e2227d6fa4b1"
                                                    : "d45dd219957bb659b711fc62d6cbf61e";
  std::vector<unsigned char> message(n), digest(64);
  for (size_t i = 0; i < n; ++i) message[i] = static_cast<unsigned char>(37 * i + 1);
  gInterposerCalls = 0;
  ASSERT_EQ(lib().cryptHash(512, message.data(), 8 * n, digest.data()), 0);
  EXPECT_EQ(gInterposerCalls.load(), 0);
  EXPECT_EQ(hex(digest.data(), 16), expected);
}

VORN_INSTANTIATE_FOR_ALL(Interposition);

}  // namespace
}  // namespace vorn::test
