// The AVX-512 instruction layer of vorn_gen: values in vector registers,
// each operation emitted through it, registers allocated as values die, a
// timing model of the processor, the mask registers, and loops whose values
// stay in registers from pass to pass. The generators
// (avx512_kernels.cpp, avx512_x8.cpp) write their kernels with it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernelgen/emitter.h"
#include "kernelgen/registers.h"
#include "kernelgen/x86.h"

namespace vorn::gen {

constexpr int kVectorRegisters = 32;

// The timing model. Its numbers describe one processor: AMD Zen 5 (EPYC,
// family 1Ah), in core cycles, measured there (kernelgen/DESIGN.md). Other
// processors differ: Intel's AVX-512 cores (Golden Cove class) take one
// cycle for logic, rotations and vpternlogq from any operand and three for
// valignq on zmm, and issue 512-bit operations on two ports, lane moves on
// one of them. So nothing in a kernel's structure is decided by these
// numbers: frames are chosen by counts of lane moves, and the order of chi
// and of lane moves by the shape of the dependency graph (avx512_round.h).
// The model picks vpternlogq's destination operand and the order in which
// a parity joins its terms (both neutral where every operand is read at
// once) and gives the critical path the summaries report.
//
// Zen 5: logic and rotations 2; vpternlogq 2 from its destination input and
// 3 from the others; a masked copy 1; a register copy none (the renamer
// takes it); valignq 3 on ymm and 5 on zmm. Issue: four logic operations per
// cycle, two rotations and two lane moves, at most three of the latter two
// together. An operation issues in the first cycle at or after its inputs
// are ready that has a unit free, in program order (the processor runs the
// oldest ready operation first).
constexpr double kLogic = 2, kTernSource = 3, kRotate = 2, kCopy = 1;
// A swap of the two lanes of every 128-bit block (vpshufd) takes 2 cycles
// and issues next to the logic. A lane permutation inside the 256-bit
// halves of zmm (vpermq with an immediate) takes 4, on the pipes of the
// lane moves; the model counts it as a lane move (alignLatency): with 4,
// the vpternlogq destinations it picks measure 1% slower.
constexpr double kSwapPairs = 2;
enum class Unit { logic, rotate, align };

// The vector registers a kernel works on: their name ("ymm" or "zmm"), the
// number of 64-bit lanes in one, and the latency of a lane move (valignq).
struct VectorFile {
  std::string reg;
  unsigned lanes = 0;
  double alignLatency = 0;
};

// ================================================================ values

// The AVX-512 instruction layer over tracked values (registers.h) in the 32
// vector registers: each operation consumes one use of each input and
// returns a new value with the given number of uses.
class Vec : public Registers {
 public:
  Vec(Emitter &e, const VectorFile &sh) : Registers(kVectorRegisters, "AVX-512 kernels"), e_(e), sh_(sh) {}
  void comment(const std::string &t) { e_.comment(t); }
  const Value &operator[](V v) const { return values_[v]; }
  // The cycle an operation of unit u whose inputs are ready at `ready`
  // issues in; the unit is taken for that cycle.
  double issue(Unit u, double ready) {
    long t = static_cast<long>(std::ceil(ready));
    for (;; ++t) {
      std::array<int, 3> &n = busy_[t];
      const int idx = static_cast<int>(u);
      const int cap = u == Unit::logic ? 4 : 2;
      if (n[idx] >= cap) continue;
      if (u != Unit::logic && n[1] + n[2] >= 3) continue;
      ++n[idx];
      return static_cast<double>(t);
    }
  }
  V load(const Mem &m, int uses, int k = 0) {
    const V v = make(takeRegister(), 0, uses);
    e_.op("vmovdqu64", {m, Operand{reg(v) + maskSuffix(k)}});
    return v;
  }
  void store(const Mem &m, V v) {
    e_.op("vmovdqu64", {Operand{reg(v)}, m});
    use(v);
  }
  // A store of the lanes in mask register k only; memory under the other
  // lanes is neither read nor written.
  void storeMasked(const Mem &m, V v, int k) {
    e_.op("vmovdqu64", {Operand{reg(v)}, Operand{m.text + "{%k" + std::to_string(k) + "}"}});
    use(v);
  }
  // Lane j of the result takes lane (j + move) mod L, rotated left by rot;
  // with a mask register k, the result's lanes outside the mask are zero.
  V transform(V v, unsigned rot, unsigned move, int uses, int k = 0) {
    rot %= 64;
    move %= sh_.lanes;
    if (rot == 0 && move == 0 && k == 0) {
      values_[v].uses += uses - 1;
      return v;
    }
    V cur = v;
    if (rot != 0) {
      const bool last = move == 0;
      const std::string src = reg(cur);
      const double ready = issue(Unit::rotate, values_[cur].ready) + kRotate;
      cur = make(resultRegister({cur}), ready, last ? uses : 1);
      e_.op("vprolq", {imm(rot), Operand{src},
                       Operand{reg(cur) + (last ? maskSuffix(k) : "")}});
    }
    if (move != 0) {
      const std::string src = reg(cur);
      const double ready = issue(Unit::align, values_[cur].ready) + sh_.alignLatency;
      cur = make(resultRegister({cur}), ready, uses);
      e_.op("valignq", {imm(move), Operand{src}, Operand{src},
                        Operand{reg(cur) + maskSuffix(k)}});
    }
    if (rot == 0 && move == 0) {  // a masked copy
      const std::string src = reg(cur);
      const double ready = issue(Unit::logic, values_[cur].ready) + kCopy;
      cur = make(resultRegister({cur}), ready, uses);
      e_.op("vmovdqa64", {Operand{src}, Operand{reg(cur) + maskSuffix(k)}});
    }
    return cur;
  }
  // Both 64-bit lanes of every 128-bit block swapped (vpshufd): off the
  // lane-move pipes.
  V swapPairs(V v, int uses) {
    const std::string src = reg(v);
    const double ready = issue(Unit::logic, values_[v].ready) + kSwapPairs;
    const V out = make(resultRegister({v}), ready, uses);
    e_.op("vpshufd", {imm(uint64_t{0x4e}), Operand{src}, Operand{reg(out)}});
    return out;
  }
  // The same permutation of four lanes in both 256-bit halves (vpermq with
  // an immediate: lane j of a half takes lane (sel >> 2j) & 3 of it).
  V permuteHalves(V v, unsigned sel, int uses, int k = 0) {
    const std::string src = reg(v);
    const double ready = issue(Unit::align, values_[v].ready) + sh_.alignLatency;
    const V out = make(resultRegister({v}), ready, uses);
    e_.op("vpermq", {imm(uint64_t{sel}), Operand{src}, Operand{reg(out) + maskSuffix(k)}});
    return out;
  }
  // Lane j of the result takes lane index[j] of v (vpermq with an index
  // register, which stays).
  V permute(V v, V index, int uses, int k = 0) {
    const std::string src = reg(v), idx = reg(index);
    const double ready = issue(Unit::align, values_[v].ready) + sh_.alignLatency;
    const V out = make(resultRegister({v}), ready, uses);
    e_.op("vpermq", {Operand{src}, Operand{idx}, Operand{reg(out) + maskSuffix(k)}});
    use(index);
    return out;
  }
  // A constant from memory kept in a register for the rest of the kernel:
  // loaded at its first use (inside a loop, the load repeats on every
  // pass, into the same register).
  V constant(const Mem &m) {
    const auto it = constants_.find(m.text);
    if (it != constants_.end()) {
      ++values_[it->second].uses;
      return it->second;
    }
    const V v = load(m, kKept + 1);
    constants_[m.text] = v;
    return v;
  }
  V xor2(V a, V b, int uses) {
    return binary("vpxorq", "", a, b, Unit::logic, kLogic, uses);
  }
  V xorMem(V a, const Mem &m, int uses) {
    return withMemory("vpxorq", m, a, Unit::logic, kLogic, uses);
  }
  // a ^ b ^ m for a constant row m: the later of a and b in the
  // destination slot (copied first when it is still needed later).
  V xor3Mem(V a, V b, const Mem &m, int uses) {
    if (values_[a].ready > values_[b].ready) std::swap(a, b);
    const double start = std::max(values_[b].ready, values_[a].ready + kTernSource - kLogic);
    const double ready = issue(Unit::logic, start) + kLogic;
    const std::string ra = reg(a);
    int target;
    if (values_[b].uses == 1) {
      target = values_[b].reg;
      values_[b].uses = 0;
    } else {
      target = takeRegister();
      e_.op("vmovdqa64", {Operand{reg(b)}, Operand{r(target)}});
      use(b);
    }
    e_.op("vpternlogq", {imm(uint64_t{0x96}), m, Operand{ra}, Operand{r(target)}});
    use(a);
    return make(target, ready, uses);
  }
  // f(x, y, z) of three distinct values.
  template <class F>
  V tern(F f, V x, V y, V z, int uses) {
    if (x == y || y == z || x == z) fail("vpternlogq of a value with itself");
    const std::array<V, 3> in = {x, y, z};
    // The destination operand is read a cycle after the sources: the result
    // is ready 2 cycles after the destination input and 3 after the others.
    // The destination is the input that gives the earliest result, one at
    // its last use on a tie; an input still needed later is copied first
    // (the copy costs nothing, the renamer takes it).
    auto startIf = [&](int d) {
      double sources = 0;
      for (int i = 0; i < 3; ++i)
        if (i != d) sources = std::max(sources, values_[in[i]].ready);
      return std::max(values_[in[d]].ready, sources + kTernSource - kLogic);
    };
    int dst = 0;
    for (int i = 1; i < 3; ++i) {
      const double a = startIf(i), b = startIf(dst);
      if (a < b || (a == b && values_[in[i]].uses == 1 && values_[in[dst]].uses != 1)) dst = i;
    }
    return emitTern(f, in, dst, issue(Unit::logic, startIf(dst)) + kLogic, uses);
  }
  // Bytes of v chosen within each 16-byte block by the control in memory
  // (vpshufb): a rotation by a multiple of 8 bits without a rotation unit.
  V shuffleBytes(V v, const Mem &control, int uses) {
    return withMemory("vpshufb", control, v, Unit::align, kLogic, uses);
  }
  // The even (high = false) or odd 64-bit lanes of a and b interleaved:
  // a[0], b[0], a[2], b[2], ... or a[1], b[1], a[3], b[3], ...
  V interleave(bool high, V a, V b, int uses) {
    return binary(high ? "vpunpckhqdq" : "vpunpcklqdq", "", a, b, Unit::align, kCopy, uses);
  }
  // 128-bit quarters: the result's quarters 0 and 1 are a's quarters chosen
  // by bits 1:0 and 3:2 of sel, quarters 2 and 3 are b's chosen by bits 5:4
  // and 7:6 (vshufi64x2).
  V shuffleQuarters(V a, V b, unsigned sel, int uses) {
    return binary("vshufi64x2", imm(uint64_t{sel}).text, a, b, Unit::align,
                  sh_.alignLatency, uses);
  }
  // All ones in the lanes of mask register k, zeros in the others.
  V onesIn(int k, int uses) {
    const V out = make(takeRegister(), 0, uses);
    const std::string r = reg(out);
    e_.op("vpternlogq", {imm(uint64_t{0xFF}), Operand{r}, Operand{r},
                         Operand{r + "{%k" + std::to_string(k) + "}{z}"}});
    return out;
  }
  // Before returning to code that may run SSE instructions.
  void zeroUpper() { e_.op("vzeroupper", {}); }
  // Mask register k takes the top bit of every byte of v (vpmovb2m).
  void byteSigns(V v, int k) {
    e_.op("vpmovb2m", {Operand{reg(v)}, Operand{"%k" + std::to_string(k)}});
    use(v);
  }
  V copy(V v, int uses) {
    const V out = make(takeRegister(), values_[v].ready, uses);
    e_.op("vmovdqa64", {Operand{reg(v)}, Operand{reg(out)}});
    use(v);
    return out;
  }
  // Moves the values, each at its last use, into the registers given, all at
  // once (a parallel move); afterwards every register is free again and the
  // caller adopts the ones it carries on.
  void moveInto(const std::vector<V> &vs, const std::vector<int> &regs);
  // A value that sits in a register already (at the top of a loop).
  V adopt(int n, int uses) {
    const auto it = std::find(free_.begin(), free_.end(), n);
    if (it == free_.end()) fail("AVX-512 kernels: register taken twice");
    free_.erase(it);
    notePeak();
    return make(n, 0, uses);
  }
  void release(V v) { use(v); }

 private:
  // vpternlogq of f with input dst in the destination slot (copied first
  // when it is still needed later); the result is ready at `ready`.
  template <class F>
  V emitTern(F f, const std::array<V, 3> &in, int dst, double ready, int uses) {
    int target;
    if (values_[in[dst]].uses == 1) {
      target = values_[in[dst]].reg;
    } else {
      target = takeRegister();
      e_.op("vmovdqa64", {Operand{reg(in[dst])}, Operand{r(target)}});
    }
    // Slot 0 is the destination (bit 2 of the table's index), slot 1 the
    // middle source (bit 1), slot 2 the last source (bit 0).
    std::array<int, 3> slotOf{};
    slotOf[dst] = 0;
    for (int i = 0, next = 1; i < 3; ++i)
      if (i != dst) slotOf[i] = next++;
    std::array<std::string, 3> regAt;
    for (int i = 0; i < 3; ++i) regAt[slotOf[i]] = reg(in[i]);
    regAt[0] = r(target);
    unsigned table = 0;
    for (unsigned i = 0; i < 8; ++i) {
      const unsigned bit[3] = {(i >> 2) & 1, (i >> 1) & 1, i & 1};
      if (f(bit[slotOf[0]], bit[slotOf[1]], bit[slotOf[2]]) & 1) table |= 1u << i;
    }
    e_.op("vpternlogq", {imm(uint64_t{table}), Operand{regAt[2]}, Operand{regAt[1]},
                         Operand{regAt[0]}});
    // Every input is used once; the destination's register, if it was an
    // input's, passes to the result.
    for (int i = 0; i < 3; ++i) {
      if (values_[in[i]].reg == target && values_[in[i]].uses == 1)
        values_[in[i]].uses = 0;
      else
        use(in[i]);
    }
    return make(target, ready, uses);
  }
  // `mnemonic [immediate,] b, a, out`: out from the registers of a and b.
  V binary(const std::string &mnemonic, const std::string &immediate, V a, V b,
           Unit unit, double latency, int uses) {
    const std::string ra = reg(a), rb = reg(b);
    const double ready =
        issue(unit, std::max(values_[a].ready, values_[b].ready)) + latency;
    const V out = make(resultRegister({a, b}), ready, uses);
    if (immediate.empty())
      e_.op(mnemonic, {Operand{rb}, Operand{ra}, Operand{reg(out)}});
    else
      e_.op(mnemonic, {Operand{immediate}, Operand{rb}, Operand{ra}, Operand{reg(out)}});
    return out;
  }
  // `mnemonic m, a, out`: out from memory and the register of a.
  V withMemory(const std::string &mnemonic, const Mem &m, V a, Unit unit,
               double latency, int uses) {
    const std::string ra = reg(a);
    const double ready = issue(unit, values_[a].ready) + latency;
    const V out = make(resultRegister({a}), ready, uses);
    e_.op(mnemonic, {m, Operand{ra}, Operand{reg(out)}});
    return out;
  }
  std::string r(int n) const { return "%" + sh_.reg + std::to_string(n); }
  std::string reg(V v) const { return r(values_[v].reg); }
  static std::string maskSuffix(int k) {
    return k == 0 ? "" : "{%k" + std::to_string(k) + "}{z}";
  }

  Emitter &e_;
  const VectorFile &sh_;
  std::map<long, std::array<int, 3>> busy_;  // units taken per cycle
  static constexpr int kKept = 1 << 30;      // uses of a kept constant
  std::map<std::string, V> constants_;
};

inline void Vec::moveInto(const std::vector<V> &vs, const std::vector<int> &regs) {
  std::set<int> targets(regs.begin(), regs.end());
  if (targets.size() != regs.size() || vs.size() != regs.size())
    fail("AVX-512 kernels: a parallel move onto one register twice");
  std::vector<std::pair<int, int>> pending;  // target <- source
  for (size_t i = 0; i < vs.size(); ++i) {
    if (values_[vs[i]].uses != 1) fail("AVX-512 kernels: a loop value used elsewhere");
    if (values_[vs[i]].reg != regs[i]) pending.push_back({regs[i], values_[vs[i]].reg});
    values_[vs[i]].uses = 0;
  }
  std::set<int> live;
  for (const Value &x : values_)
    if (x.uses > 0) live.insert(x.reg);
  auto isSource = [&](int n) {
    for (const auto &m : pending)
      if (m.second == n) return true;
    return false;
  };
  while (!pending.empty()) {
    size_t i = 0;
    while (i < pending.size() && isSource(pending[i].first)) ++i;
    if (i < pending.size()) {
      e_.op("vmovdqa64", {Operand{r(pending[i].second)}, Operand{r(pending[i].first)}});
      pending.erase(pending.begin() + static_cast<long>(i));
      continue;
    }
    // Only cycles are left: park one source in a register nobody needs.
    int spare = -1;
    for (int n = 0; n < kVectorRegisters && spare < 0; ++n)
      if (!targets.count(n) && !isSource(n) && !live.count(n)) spare = n;
    if (spare < 0) fail("AVX-512 kernels: no register to break a cycle of moves");
    e_.op("vmovdqa64", {Operand{r(pending[0].second)}, Operand{r(spare)}});
    pending[0].second = spare;
  }
  freeAllBut(live);
  busy_.clear();  // the loop's time starts again
}

// The functions of three bits that the kernels take with vpternlogq
// (Vec::tern): chi's x ^ (~y & z), and the XOR of three.
inline unsigned chiFn(unsigned x, unsigned y, unsigned z) { return x ^ (~y & z); }
inline unsigned xor3(unsigned x, unsigned y, unsigned z) { return x ^ y ^ z; }

// A memory operand of one 64-bit constant read as all lanes of a vector.
inline Mem broadcast(const Mem &m, unsigned lanes) {
  return {m.text + "{1to" + std::to_string(lanes) + "}"};
}

// The mask registers of the AVX-512 kernels.
class Masks {
 public:
  explicit Masks(Emitter &e) : e_(e) {}
  static Operand k(int n) { return {"%k" + std::to_string(n)}; }
  // Mask register k from the low 16 bits of a general-purpose register, or
  // from 16 bits in memory.
  void from(Gpr g, int kn) { e_.op("kmovw", {g.d(), k(kn)}); }
  void from(const Mem &m, int kn) { e_.op("kmovw", {m, k(kn)}); }
  // All 64 bits of mask register k from memory.
  void from64(const Mem &m, int kn) { e_.op("kmovq", {m, k(kn)}); }
  void and64(int a, int b, int dst) { e_.op("kandq", {k(b), k(a), k(dst)}); }
  void shiftRight64(int src, unsigned by, int dst) {
    e_.op("kshiftrq", {imm(by), k(src), k(dst)});
  }

 private:
  Emitter &e_;
};

// A loop counted down in a general-purpose register, entered at its check,
// whose values stay in the same vector registers from pass to pass:
//
//   CountedLoop loop(c, e, ".Lr88_block", ".Lr88_check");
//   carried = loop.begin(carried);     // each in a register of its own
//   ... the body: from `carried` to `next` ...
//   loop.carry(next, "the lanes");     // back into the registers of the top
//   ... anything before the check, such as advancing a pointer ...
//   loop.check(rdx, 64, "the loop over the blocks");
//   carried = loop.after();            // the values the loop leaves
//
// The body runs count times; a count of 0 skips it. The timing model starts
// again at the top of the body.
class CountedLoop {
 public:
  CountedLoop(Vec &c, Emitter &e, std::string body, std::string check)
      : c_(c), e_(e), x_(e), body_(std::move(body)), check_(std::move(check)) {}

  // The values, each at its last use, in registers of their own (a value
  // listed twice is copied); returns them as the body's inputs, ready at
  // cycle 0, after the jump to the check and the body's label.
  std::vector<V> begin(std::vector<V> values) {
    ownRegisters(values);
    for (V v : values) regs_.push_back(c_[v].reg);
    c_.moveInto(values, regs_);
    x_.jump(check_);
    e_.directive(".p2align 4");
    e_.label(body_);
    return adopted();
  }
  // The body's results, in the order of begin's values, back into the
  // registers the loop started with.
  void carry(std::vector<V> values, const std::string &what) {
    c_.comment(what + " back into the registers the loop started with");
    ownRegisters(values);
    c_.moveInto(values, regs_);
  }
  // The count's check (a 32- or 64-bit register): one less, and the body
  // again unless it was 0.
  void check(Gpr count, unsigned bits, const std::string &note = "") {
    e_.label(check_);
    if (bits == 32) x_.sub32(count, 1u, note);
    else x_.sub(count, imm(1u), note);
    x_.jump("ae", body_);
  }
  // The values the loop leaves, in the registers of the top.
  std::vector<V> after() { return adopted(); }

 private:
  void ownRegisters(std::vector<V> &values) {
    std::set<V> seen;
    for (V &v : values)
      if (!seen.insert(v).second) v = c_.copy(v, 1);
  }
  std::vector<V> adopted() {
    std::vector<V> out;
    for (int r : regs_) out.push_back(c_.adopt(r, 1));
    return out;
  }

  Vec &c_;
  Emitter &e_;
  X64 x_;
  std::string body_, check_;
  std::vector<int> regs_;
};

}  // namespace vorn::gen
