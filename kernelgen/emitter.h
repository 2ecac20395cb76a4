// The emitter core of vorn_gen: operands, lines of assembler text, and one
// module (an assembler file with its read-only data, its functions and a
// summary at the top). Shared by the instruction layers and the generators.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::gen {

[[noreturn]] inline void fail(const std::string &why) {
  std::fprintf(stderr, "vorn_gen: %s\n", why.c_str());
  std::exit(1);
}

inline std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

// ===================================================================== core

// One operand in AT&T syntax: a register, a memory reference or an immediate.
struct Operand {
  std::string text;
};

struct Ymm {
  int n;
  operator Operand() const { return {"%ymm" + std::to_string(n)}; }
  Operand xmm() const { return {"%xmm" + std::to_string(n)}; }
};

struct Gpr {
  const char *name;  // rax, r12, ...
  operator Operand() const { return {std::string("%") + name}; }
  // The low 32 bits: eax, esi, r8d, ...
  Operand d() const {
    const std::string n(name);
    if (n.size() > 1 && n[1] >= '0' && n[1] <= '9') return {"%" + n + "d"};
    return {"%e" + n.substr(1)};
  }
  // The low 8 bits: al, sil, r8b, ... (rax, rbx, rcx, rdx, rsi, rdi, r8..r15).
  Operand b() const {
    const std::string n(name);
    if (n.size() > 1 && n[1] >= '0' && n[1] <= '9') return {"%" + n + "b"};
    if (n == "rsi" || n == "rdi") return {"%" + n.substr(1) + "l"};
    return {"%" + n.substr(1, 1) + "l"};
  }
  bool operator==(const Gpr &o) const { return std::string_view(name) == o.name; }
};

struct Mem {
  std::string text;
  operator Operand() const { return {text}; }
  // A constant of the module, addressed relative to the instruction pointer.
  static Mem rip(const std::string &symbol) { return {symbol + "(%rip)"}; }
  static Mem at(Gpr base, int displacement) {
    return {(displacement != 0 ? std::to_string(displacement) : std::string()) +
            "(%" + base.name + ")"};
  }
  // base + index * scale.
  static Mem indexed(Gpr base, Gpr index, unsigned scale) {
    return {std::string("(%") + base.name + ",%" + index.name + "," +
            std::to_string(scale) + ")"};
  }
};

// A code label as a jump or call target.
inline Operand target(const std::string &label) { return {label}; }

inline Operand imm(uint64_t v) { return {"$" + hex(v)}; }
inline Operand imm(unsigned v) { return {"$" + std::to_string(v)}; }

// Lines of assembler text, with a count of the instructions among them.
class Emitter {
 public:
  // One instruction; operands in AT&T order (sources first, destination last).
  void op(const std::string &mnemonic, std::initializer_list<Operand> operands,
          const std::string &note = "") {
    std::string line = "\t" + mnemonic;
    const char *sep = "\t";
    for (const Operand &o : operands) {
      line += sep + o.text;
      sep = ", ";
    }
    if (!note.empty()) line += "\t# " + note;
    lines_ += line + "\n";
    ++instructions_;
  }
  void directive(const std::string &text) { lines_ += "\t" + text + "\n"; }
  void label(const std::string &name) { lines_ += name + ":\n"; }
  void comment(const std::string &text) { lines_ += "\t# " + text + "\n"; }
  void blank() { lines_ += "\n"; }
  void append(const Emitter &other) {
    lines_ += other.lines_;
    instructions_ += other.instructions_;
  }
  const std::string &text() const { return lines_; }
  size_t instructions() const { return instructions_; }

 private:
  std::string lines_;
  size_t instructions_ = 0;
};

// One assembler file: read-only data and code, kept apart until written.
class Module {
 public:
  explicit Module(std::string name) : name_(std::move(name)) {}

  // A 32-byte constant of four 64-bit lanes, little-endian, 32-byte aligned.
  void row(const std::string &symbol, const std::array<uint64_t, 4> &lanes,
           const std::string &note) {
    object(symbol, note, 5, 32);
    data_.directive(".quad " + hex(lanes[0]) + ", " + hex(lanes[1]) + ", " +
                    hex(lanes[2]) + ", " + hex(lanes[3]));
  }
  // A 32-byte constant given byte by byte.
  void bytes(const std::string &symbol, const std::array<uint8_t, 32> &b,
             const std::string &note) {
    object(symbol, note, 5, 32);
    for (int half = 0; half < 2; ++half) {
      std::string line = ".byte ";
      for (int i = 0; i < 16; ++i)
        line += (i ? ", " : "") + std::to_string(b[16 * half + i]);
      data_.directive(line);
    }
  }
  // A constant of 64-bit lanes, little-endian, aligned to its size (a power
  // of two: 32 or 64 bytes for a vector register's worth).
  void quads(const std::string &symbol, const std::vector<uint64_t> &lanes,
             const std::string &note) {
    const size_t size = 8 * lanes.size();
    object(symbol, note, __builtin_ctzll(size), size);
    for (size_t i = 0; i < lanes.size(); i += 4) {
      std::string line = ".quad ";
      for (size_t j = i; j < i + 4 && j < lanes.size(); ++j)
        line += (j > i ? ", " : "") + hex(lanes[j]);
      data_.directive(line);
    }
  }
  // A 16-bit constant (a mask register's value).
  void word(const std::string &symbol, uint16_t value, const std::string &note) {
    object(symbol, note, 1, 2);
    data_.directive(".short " + hex(value));
  }
  // Raw data lines (jump tables and the like).
  Emitter &data() { return data_; }

 private:
  // The label and directives of a constant of `size` bytes, aligned to
  // 2^alignLog2 bytes.
  void object(const std::string &symbol, const std::string &note,
              unsigned alignLog2, size_t size) {
    data_.blank();
    data_.comment(symbol + ": " + note);
    data_.directive(".p2align " + std::to_string(alignLog2));
    data_.directive(".type " + symbol + ", @object");
    data_.directive(".size " + symbol + ", " + std::to_string(size));
    data_.label(symbol);
  }

 public:

  // A function, exported or (hidden) only for the library's own code to
  // call: its body is written by the caller into code() between
  // beginFunction and endFunction.
  enum class Linkage { exported, hidden };
  void beginFunction(const std::string &name, const std::string &about,
                     Linkage linkage = Linkage::exported) {
    code_.blank();
    code_.comment(name + ": " + about);
    code_.directive(".globl " + name);
    if (linkage == Linkage::hidden) code_.directive(".hidden " + name);
    else exported_.push_back(name);
    code_.directive(".type " + name + ", @function");
    code_.directive(".p2align 5");
    code_.label(name);
    code_.directive(".cfi_startproc");
    code_.op("endbr64", {});
    functionStart_ = code_.instructions();
  }
  void endFunction(const std::string &name) {
    code_.directive(".cfi_endproc");
    code_.directive(".size " + name + ", .-" + name);
    summary_.push_back(name + ": " +
                       std::to_string(code_.instructions() - functionStart_ + 1) +
                       " instructions");
  }
  Emitter &code() { return code_; }
  // A line for the summary at the top of the file.
  void note(const std::string &line) { summary_.push_back(line); }
  // The functions the module exports, in the order written.
  const std::vector<std::string> &exported() const { return exported_; }

  std::string text() const {
    std::string s;
    s += "# " + name_ + ".s: generated by vorn_gen at build time from\n";
    s += "# core/vorn_params.h. A build output: edit the generator, not this.\n";
    for (const std::string &line : summary_) s += "#   " + line + "\n";
    s += "\n\t.section .rodata\n" + data_.text();
    s += "\n\t.text\n" + code_.text();
    s += "\n\t.section .note.GNU-stack,\"\",@progbits\n";
    return s;
  }

 private:
  std::string name_;
  Emitter data_, code_;
  size_t functionStart_ = 0;
  std::vector<std::string> summary_;
  std::vector<std::string> exported_;
};

}  // namespace vorn::gen
