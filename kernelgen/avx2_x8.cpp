// The AVX2 lane kernels of vorn_gen: eight independent states of one width
// hashed by the same instructions on a processor without AVX-512, for
// libvorn's multi-buffer engine (libvorn/lanes.h has the contract; the
// layout is that of the AVX-512 eight-lane kernels).
//
// Layout. Word 8i + j of the state array is lane i of stream j, so the 32
// bytes at 64i + 32g hold lane i of the four streams 4g .. 4g + 3 (group
// g): one ymm register holds one lane of a group, and a round is the
// portable round with one register per lane. chi is vpandn and vpxor, rho's
// lane moves are only a choice of register, a rotation by whole bytes is one
// vpshufb and any other two shifts (the left one by a bit an addition) and
// an OR; most rotations are deferred (lane_plan.h), here with a byte
// rotation counted a third of the others.
//
// Registers. AVX2 has 16 vector registers and a state 20 or 24 lanes, so
// the lanes live on the stack between the steps that need them, and each
// round is one pass over chi's columns: a column's lanes are made from the
// previous round's values after the first rho (b, in memory) and theta's
// effect of their column by one XOR and the second rho, then chi, the first
// rho, and each result is stored as the next b and XORed into its column's
// parity, which stays in a register. After the last column the parities
// give the round's effects. The registers hold the parities, as many
// effects of the round before as fit (all four of Vorn-1280, three of
// Vorn-1536's eight; the others are memory operands), one column and a few
// temporaries; a round's b goes to another area than the one it reads.
//
// Loops. The blocks run through a loop over the rounds whose pass is a few
// rounds: the offsets of the deferred rotations follow a plan that repeats
// every pass (planCycle), and between passes, blocks, and from the entry
// to the exit of a call, a group's lanes are its last round's b and effects
// in its frame. Both groups, when both have streams in the lane mask, run
// in one instruction stream, their rounds in turns (three rounds a pass):
// one group's round fills the wait at the end of the other's (every effect
// needs every parity, every column of the next round every effect), and
// the loop stays short (with six rounds a pass some placements of the code
// ran 1.3 times slower on Zen 5, kernelgen/DESIGN.md). A group
// alone (the lane mask has streams in one group) takes a whole block a
// pass with its effects in registers from round to round. Each part runs
// zero times or once (a loop on a count from the lane mask: no other
// branch), so a call costs one group's time for each group with a stream
// in the mask, or a little less than two when both have.
//
// Messages. At the start of each block the words of every stream's block
// are loaded four at a time with masked loads (a stream outside the lane
// mask, or a word past the block, is never read), transposed into one
// register per word, and rotated: for both groups at once XORed into the
// b their lane is made from in the block's first round, for a group alone
// stored where that round XORs them into the lanes. The feed-forward's
// capacity is the lanes' value there, kept until six rounds later.
//
// Streams outside the lane mask compute on zeros or stale words; only the
// streams in the mask are written back (each lane blended with the words
// the state array held), so the others' words stay as they were.
//
// Constant time: no conditional branch except the loops (the parts, the
// groups, the blocks, the passes); the memory operands are the state array
// (rdi plus a constant, rdi moved on by a constant per group), the stack
// (rsp plus a constant, the frame aligned by a constant mask), RIP-relative
// constants, the pass's record (rdx) and the record that keeps the
// capacity (rdi, inside the blocks: stack addresses moved on by a constant
// per pass), the message array (rsi, moved on per group), and the message
// pointers loaded from it, advanced by the rate per block (also those of
// the prefetches, a few blocks ahead of every stream). The lane mask and
// the block count are lengths.
#include "kernelgen/generators.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/vorn_params.h"
#include "kernelgen/avx2.h"
#include "kernelgen/lane_plan.h"
#include "kernelgen/registers.h"
#include "kernelgen/x86.h"

namespace vorn::gen {
namespace {

constexpr unsigned kQuads = 4;    // 64-bit lanes of a ymm register: one group
constexpr int kYmm = 16;
constexpr unsigned kHalf = 6;     // rounds on either side of the feed-forward
// How far ahead of the block in hand each stream's blocks are prefetched.
constexpr unsigned kPrefetchBlocks = 4;

// What a rotation costs in vector operations: a byte shuffle, or two shifts
// and an OR.
unsigned rotationCost(unsigned bits) { return isByteRotation(bits) ? 1 : 3; }

// ================================================================ values

// The timing model (core cycles, AMD Zen 5). Measured (vorn-kernel-bench,
// kernelgen/DESIGN.md): four vector pipes, of which two shift; logic,
// shifts and vpshufb 2 cycles; two ymm loads and two stores a cycle.
// Assumed: two pipes shuffle; vpunpck 1 cycle, vperm2i128 3; a load 7, 8
// from a store to the same place; a masked load 8. An operation issues in
// the first cycle at or after its inputs are ready that has a unit free, in
// program order, with an unbounded window: a bound, not a simulation.
enum class Unit { logic, shift, shuffle, load, store };
constexpr double kLogic = 2, kShuffle = 2, kUnpack = 1, kCross = 3, kLoad = 7,
                 kForward = 8, kMaskedLoad = 8;

// Values in the 16 ymm registers (registers.h), each operation emitted
// through Avx2 with its timing.
class Ymm16 : public Registers {
 public:
  explicit Ymm16(Emitter &e) : Registers(kYmm, "AVX2 lane kernels"), e_(e), v_(e) {}
  Avx2 &avx2() { return v_; }
  void comment(const std::string &t) { e_.comment(t); }
  // The model's time: the cycle the last result is ready in.
  double end() const { return end_; }
  // A new pass of a loop: the model's time starts again.
  void restartTime() {
    busy_.clear();
    memory_.clear();
    end_ = 0;
    for (Value &x : values_) x.ready = 0;
  }

  V load(const Mem &m, int uses) {
    const double t = loadReady(m);
    const V v = make(takeRegister(), t, uses);
    v_.load(ymm(v), m);
    return v;
  }
  void store(const Mem &m, V v) {
    memory_[m.text] = issue(Unit::store, values_[v].ready) + kForward;
    v_.store(m, ymm(v));
    use(v);
  }
  // Lanes of memory under the all-ones lanes of `mask`; the others are zero
  // and not read.
  V maskedLoad(const Mem &m, V mask, int uses) {
    const double t = issue(Unit::load, values_[mask].ready) + kMaskedLoad;
    const std::string mk = reg(mask);
    use(mask);
    const V v = make(takeRegister(), t, uses);
    e_.op("vpmaskmovq", {m, Operand{mk}, Operand{reg(v)}});
    return v;
  }
  V xor_(V a, V b, int uses) { return binary(a, b, Unit::logic, kLogic, uses, "vpxor"); }
  V or_(V a, V b, int uses) { return binary(a, b, Unit::logic, kLogic, uses, "vpor"); }
  // NOT a AND b.
  V andn(V a, V b, int uses) { return binary(a, b, Unit::logic, kLogic, uses, "vpandn"); }
  V xorMem(V a, const Mem &m, int uses) { return withMemory(a, m, "vpxor", uses); }
  V andMem(V a, const Mem &m, int uses) { return withMemory(a, m, "vpand", uses); }
  V equalDwordsMem(V a, const Mem &m, int uses) { return withMemory(a, m, "vpcmpeqd", uses); }
  V shl(V a, unsigned n, int uses) { return shift(a, n, uses, "vpsllq"); }
  V shr(V a, unsigned n, int uses) { return shift(a, n, uses, "vpsrlq"); }
  // rotl(v, bits) on every 64-bit lane: a byte shuffle for whole bytes, else
  // two shifts and an OR.
  V rotl(V v, unsigned bits, int uses) {
    bits %= 64;
    if (bits == 0) {
      values_[v].uses += uses - 1;
      return v;
    }
    if (isByteRotation(bits)) {
      const Mem mask = Mem::rip(byteRotationName(bits));
      const double t = issue(Unit::shuffle, values_[v].ready) + kShuffle;
      const std::string src = reg(v);
      const V out = make(resultRegister({v}), t, uses);
      e_.op("vpshufb", {mask, Operand{src}, Operand{reg(out)}});
      return out;
    }
    const bool add = bits == 1;
    retain(v, add ? 2 : 1);
    const V right = shr(v, 64 - bits, 1);
    // By one: v + v, off the shift pipes.
    const V left = add ? binary(v, v, Unit::logic, kLogic, 1, "vpaddq") : shl(v, bits, 1);
    return or_(left, right, uses);
  }
  // a[0], b[0], a[2], b[2] (high: a[1], b[1], a[3], b[3]).
  V interleave(bool high, V a, V b, int uses) {
    return binary(a, b, Unit::shuffle, kUnpack, uses, high ? "vpunpckhqdq" : "vpunpcklqdq");
  }
  // The 128-bit halves: low from a's (sel 0) or high (1) half, high from
  // b's low (2) or high (3) half: vperm2i128 with the selectors of both.
  V joinHalves(V a, V b, unsigned lowSel, unsigned highSel, int uses) {
    const std::string ra = reg(a), rb = reg(b);
    const double t =
        issue(Unit::shuffle, std::max(values_[a].ready, values_[b].ready)) + kCross;
    const V out = make(resultRegister({a, b}), t, uses);
    e_.op("vperm2i128",
          {imm(uint64_t{lowSel | highSel << 4}), Operand{rb}, Operand{ra}, Operand{reg(out)}});
    return out;
  }
  // Every lane takes lane `lane` of v.
  V broadcastLane(V v, unsigned lane, int uses) {
    const Ymm src = ymm(v);
    const double t = issue(Unit::shuffle, values_[v].ready) + kCross;
    const V out = make(resultRegister({v}), t, uses);
    v_.permq(ymm(out), src, lane * 0x55);
    return out;
  }
  // Byte i from b where byte i of mask has its top bit set, else from a.
  V blend(V a, V b, V mask, int uses) {
    const std::string ra = reg(a), rb = reg(b), rm = reg(mask);
    const double t = issue(Unit::logic, std::max({values_[a].ready, values_[b].ready,
                                                  values_[mask].ready})) + kLogic;
    const V out = make(resultRegister({a, b, mask}), t, uses);
    e_.op("vpblendvb", {Operand{rm}, Operand{rb}, Operand{ra}, Operand{reg(out)}});
    return out;
  }
  // All zeros.
  V zero(int uses) {
    const V v = make(takeRegister(), 1, uses);
    e_.op("vpxor", {Operand{reg(v)}, Operand{reg(v)}, Operand{reg(v)}});
    return v;
  }
  // The 32-bit general-purpose register's value in every 32-bit element.
  V broadcast32(Gpr g, int uses) {
    const V v = make(takeRegister(), 1, uses);
    e_.op("vmovd", {g.d(), ymm(v).xmm()});
    e_.op("vpbroadcastd", {ymm(v).xmm(), ymm(v)});
    return v;
  }

 private:
  Ymm ymm(V v) const { return Ymm{values_[v].reg}; }
  std::string reg(V v) const { return "%ymm" + std::to_string(values_[v].reg); }
  double loadReady(const Mem &m) {
    const auto it = memory_.find(m.text);
    const double stored = it == memory_.end() ? 0 : it->second - kForward;
    const double t = issue(Unit::load, stored);
    return it == memory_.end() ? t + kLoad : std::max(t + kLoad, it->second);
  }
  double issue(Unit u, double ready) {
    long t = static_cast<long>(std::ceil(ready));
    for (;; ++t) {
      std::array<int, 5> &n = busy_[t];
      const int i = static_cast<int>(u);
      if ((u == Unit::load || u == Unit::store) && n[i] >= 2) continue;
      if (u == Unit::logic || u == Unit::shift || u == Unit::shuffle) {
        if (n[0] + n[1] + n[2] >= 4) continue;
        if (u != Unit::logic && n[i] >= 2) continue;
      }
      ++n[i];
      return static_cast<double>(t);
    }
  }
  V binary(V a, V b, Unit u, double latency, int uses, const char *mnemonic) {
    const std::string ra = reg(a), rb = reg(b);
    const double t = issue(u, std::max(values_[a].ready, values_[b].ready)) + latency;
    const V out = make(resultRegister({a, b}), t, uses);
    e_.op(mnemonic, {Operand{rb}, Operand{ra}, Operand{reg(out)}});
    return out;
  }
  V withMemory(V a, const Mem &m, const char *mnemonic, int uses) {
    const std::string ra = reg(a);
    const double t = issue(Unit::logic, std::max(values_[a].ready, loadReady(m))) + kLogic;
    const V out = make(resultRegister({a}), t, uses);
    e_.op(mnemonic, {m, Operand{ra}, Operand{reg(out)}});
    return out;
  }
  V shift(V a, unsigned n, int uses, const char *mnemonic) {
    const std::string ra = reg(a);
    const double t = issue(Unit::shift, values_[a].ready) + kLogic;
    const V out = make(resultRegister({a}), t, uses);
    e_.op(mnemonic, {imm(n), Operand{ra}, Operand{reg(out)}});
    return out;
  }
  V make(int n, double ready, int uses) {
    end_ = std::max(end_, ready);
    return Registers::make(n, ready, uses);
  }

  Emitter &e_;
  Avx2 v_;
  double end_ = 0;
  std::map<long, std::array<int, 5>> busy_;
  std::map<std::string, double> memory_;  // ready time of what was stored
};

// ================================================================ kernels

class LaneKernels {
 public:
  LaneKernels(Module &m, const Width &w, unsigned effectsInRegisters)
      : m_(m), w_(w), kept_(effectsInRegisters) {}
  Module &module() { return m_; }
  const Width &width() const { return w_; }
  // How many of a round's effects can stay in registers for the next.
  unsigned kept() const { return kept_; }

  // A round constant rotated right by f (into the frame of a lane at offset
  // f), in every lane.
  Mem rc(uint64_t value, unsigned f) {
    f %= 64;
    const std::string name =
        "RC_" + hex(value).substr(2) + (f == 0 ? "" : "_rotr" + std::to_string(f));
    const uint64_t v = f == 0 ? value : value >> f | value << (64 - f);
    if (made_.insert(name).second)
      m_.row(name, {v, v, v, v},
             "round constant " + hex(value) +
                 (f == 0 ? "" : " rotated right by " + std::to_string(f)));
    return Mem::rip(name);
  }
  Mem quads(const std::string &name, const std::array<uint64_t, 4> &q, const std::string &note) {
    if (made_.insert(name).second) m_.row(name, q, note);
    return Mem::rip(name);
  }
  // The byte shuffles of every rotation by whole bytes.
  void byteMasks() {
    for (unsigned bits = 8; bits < 64; bits += 8)
      m_.bytes(byteRotationName(bits), byteRotation(bits),
               "rotates every 64-bit lane left by " + std::to_string(bits));
  }

 private:
  Module &m_;
  const Width &w_;
  unsigned kept_;
  std::set<std::string> made_;
};

// ============================================== the kernels on round loops
//
// A pass of the loop over the rounds is `rounds` rounds of each group of the
// instruction stream (three for both groups at once, the groups' rounds in
// turns; twelve, a whole block, for a group alone); the offsets follow a
// plan that repeats every pass (planCycle). Between passes a group's lanes
// are its last round's b (in its frame) and effects (stored), and so they
// are between blocks and from a call's entry to its exit: the entry writes
// the state array's lanes as b with effects zero, the exit the lanes back.
//
// With three rounds a pass, a pass reads a record of its own: the words its
// first round XORs into the capacity's lanes (the capacity of the block's
// state in the pass after six rounds, zeros in the others) and the round
// constants of its rounds, through rdx, which moves on by a record a pass; the first pass of a block keeps the capacity
// in the record of the pass after six rounds, the others in a spare record
// (through rdi, which holds the state array's address only outside the
// blocks). With a whole block a pass, its first round XORs the words into
// the rate and keeps the capacity, its seventh adds the capacity back.

const Gpr rbp{"rbp"}, r12{"r12"}, r13{"r13"}, r14{"r14"}, r15{"r15"};

// The frame of the loop kernels for the groups of one instruction stream.
class LoopFrame {
 public:
  // `first`: the first lane a record holds words for (with three rounds a
  // pass only the capacity's).
  LoopFrame(const Width &w, unsigned groups, unsigned rounds, unsigned passes, bool words,
            unsigned first)
      : w_(w), groups_(groups), rounds_(rounds), passes_(passes), words_(words), first_(first) {}
  unsigned areas() const { return rounds_ % 2 == 1 ? rounds_ : 2; }
  // Round j's b (of a pass), lane i of group g.
  Mem b(unsigned g, unsigned j, unsigned i) const {
    return slot(g * perGroup() + (j % areas()) * w_.words() + i);
  }
  Mem e(unsigned g, unsigned x) const { return slot(g * perGroup() + areas() * w_.words() + x); }
  Mem groupMask(unsigned g) const { return slot(masks() + g * (1 + 2 * kQuads)); }
  Mem streamMask(unsigned g, unsigned s, bool tail) const {
    return slot(masks() + g * (1 + 2 * kQuads) + 1 + 2 * s + tail);
  }
  // The state array's address while rdi is the capacity's.
  Mem stateArray() const { return slot(records()); }
  // Record k: lane i of group g, the round constant of its round j; through
  // a pointer at the record.
  Mem record(unsigned k, unsigned g, unsigned i) const { return slot(recordSlot(k) + lane(g, i)); }
  Mem recordRc(unsigned k, unsigned j) const { return slot(recordSlot(k) + rcSlot(j)); }
  Mem viaRecord(Gpr p, unsigned g, unsigned i) const {
    return Mem::at(p, static_cast<int>(32 * lane(g, i)));
  }
  Mem viaRecordRc(Gpr p, unsigned j) const { return Mem::at(p, static_cast<int>(32 * rcSlot(j))); }
  int recordOffset(unsigned k) const { return static_cast<int>(32 * recordSlot(k)); }
  unsigned recordBytes() const { return 32 * recordSlots(); }
  unsigned bytes() const { return 32 * recordSlot(passes_ + 1); }

 private:
  unsigned perGroup() const { return areas() * w_.words() + w_.lanes; }
  unsigned masks() const { return groups_ * perGroup(); }
  unsigned records() const { return masks() + groups_ * (1 + 2 * kQuads); }
  unsigned held() const { return w_.words() - first_; }
  unsigned lane(unsigned g, unsigned i) const {
    if (i < first_ || i >= w_.words()) fail("AVX2 lane kernels: no record slot for that lane");
    return g * held() + i - first_;
  }
  unsigned recordSlots() const { return (words_ ? groups_ * held() : 0) + rounds_; }
  unsigned rcSlot(unsigned j) const { return (words_ ? groups_ * held() : 0) + j; }
  // Record passes_ is the spare.
  unsigned recordSlot(unsigned k) const { return records() + 1 + k * recordSlots(); }
  static Mem slot(unsigned n) { return Mem::at(rsp, static_cast<int>(32 * n)); }
  const Width &w_;
  unsigned groups_, rounds_, passes_;
  bool words_;
  unsigned first_;
};

// Before the counter's update and the conditional branch that close a loop:
// the pair starts a 32-byte block of code, so the branch never crosses a
// 32-byte boundary (the placement the kernels were measured with; on Zen 5
// some placements of the same code run much slower, kernelgen/DESIGN.md).
void loopBranchAlign(Emitter &e) { e.directive(".p2align 5"); }

// A loop that runs `count` times (a register, counted down): the body between
// open and close.
struct Loop {
  std::string top, check;
};
Loop openLoop(Emitter &e, X64 &x, const std::string &name) {
  Loop l{name + "_top", name + "_check"};
  x.jump(l.check);
  e.directive(".p2align 4");
  e.label(l.top);
  return l;
}
void closeLoop(Emitter &e, X64 &x, const Loop &l, Gpr count) {
  loopBranchAlign(e);
  e.label(l.check);
  x.sub(count, imm(1u));
  x.jump("ae", l.top);
}

// The rounds of one pass for the groups `groups` of the frame (frame group
// index n is the stream's n-th), each round of each group in turns.
class Pass {
 public:
  Pass(LaneKernels &k, Ymm16 &c, const LoopFrame &f, const Schedule &s, unsigned groups,
       bool words, unsigned rateWords, const std::function<unsigned(unsigned, unsigned)> &rcIndex)
      : k_(k), c_(c), f_(f), s_(s), groups_(groups), words_(words), rate_(rateWords),
        whole_(s.plan.size() == vorn::kMaxRounds), rcIndex_(rcIndex) {}
  void emit() {
    const unsigned P = static_cast<unsigned>(s_.plan.size()), L = k_.width().lanes;
    std::vector<std::vector<V>> effects(groups_);
    for (unsigned j = 0; j < P; ++j)
      for (unsigned g = 0; g < groups_; ++g) {
        Round r(*this, g, j, effects[g], k_.kept());
        for (unsigned x = 0; x < L; ++x) r.column(x);
        effects[g] = r.finish();
      }
  }

 private:
  // Round j of group g: `held`, the effects of round j - 1 in registers (or
  // empty: in the frame, the first `preload` of them loaded into
  // registers, the others read as memory operands); column by column, then
  // the effects (held for the next round of a lone group in the same pass,
  // else stored). (The two groups' columns in turns instead, each group's
  // effects as memory operands: 5% slower.)
  class Round {
   public:
    Round(Pass &p, unsigned g, unsigned j, const std::vector<V> &held, unsigned preload);
    void column(unsigned x);
    std::vector<V> finish();

   private:
    Pass &p_;
    unsigned g_, j_, before_;
    std::vector<V> effects_, parity_;
    std::vector<unsigned> outOff_, bOff_;
  };

  LaneKernels &k_;
  Ymm16 &c_;
  const LoopFrame &f_;
  const Schedule &s_;
  unsigned groups_;
  bool words_;
  unsigned rate_;
  bool whole_;  // a whole block a pass
  std::function<unsigned(unsigned, unsigned)> rcIndex_;
};

Pass::Round::Round(Pass &p, unsigned g, unsigned j, const std::vector<V> &held, unsigned preload)
    : p_(p), g_(g), j_(j) {
  const Width &w = p.k_.width();
  const unsigned L = w.lanes, n = w.planes, P = static_cast<unsigned>(p.s_.plan.size());
  before_ = (j + P - 1) % P;
  p.c_.comment("group " + std::to_string(g) + ", round " + std::to_string(j) + " of the pass");
  effects_ = held;
  if (effects_.empty()) {
    effects_.assign(L, -1);
    for (unsigned x = 0; x < std::min(L, preload); ++x)
      effects_[x] = p.c_.load(p.f_.e(g, x), static_cast<int>(n));
  }
  outOff_ = rhoFrame(w, p.s_.plan[before_].parity);
  bOff_ = rhoFrame(w, p.s_.plan[j].chi);
  parity_.assign(L, -1);
}

void Pass::Round::column(unsigned x) {
  const Width &w = p_.k_.width();
  const unsigned L = w.lanes, n = w.planes;
  const RoundPlan &plan = p_.s_.plan[j_];
  const std::vector<unsigned> &in = p_.s_.target[before_];
  Ymm16 &c = p_.c_;
  const LoopFrame &f = p_.f_;
  std::vector<V> a(n);
  for (unsigned y = 0; y < n; ++y) {
    const unsigned i = w.at(x, y), col = (x + w.s[y]) % L;
    const Mem b = f.b(g_, before_, w.at(col, y));
    V v = effects_[col] >= 0 ? c.xorMem(effects_[col], b, 1)
                             : c.xorMem(c.load(b, 1), f.e(g_, col), 1);
    v = c.rotl(v, (outOff_[i] + 64 - in[i]) % 64, 1);
    const bool capacity = i >= p_.rate_;
    if (p_.whole_) {
      // A whole block a pass: its words into the rate in round 0, the
      // capacity kept there and added back in round 6, turned into its
      // offset there.
      if (j_ == 0 && p_.words_ && !capacity) v = c.xorMem(v, f.record(0, g_, i), 1);
      if (j_ == 0 && p_.words_ && capacity) {
        c.retain(v, 1);
        c.store(f.record(1, g_, i), v);
      }
      if (j_ == kHalf && p_.words_ && capacity) {
        const unsigned kept = p_.s_.target.back()[i];
        v = c.xor_(v, c.rotl(c.load(f.record(1, g_, i), 1), (kept + 64 - in[i]) % 64, 1), 1);
      }
    } else if (j_ == 0 && p_.words_ && capacity) {
      // The pass's capacity words: the first pass keeps the capacity (its
      // words are zeros) for the pass after six rounds, which adds them.
      // (The block's words joined the lanes before the first pass.)
      v = c.xorMem(v, f.viaRecord(rdx, g_, i), 2);
      c.store(f.viaRecord(rdi, g_, i), v);
    }
    v = c.rotl(v, (in[i] + 64 - plan.chi[x]) % 64, 1);
    if (i == 0)
      v = c.xorMem(v, p_.whole_ ? p_.k_.rc(vorn::RC[p_.rcIndex_(0, j_)], plan.chi[0])
                                : f.viaRecordRc(rdx, j_), 1);
    c.retain(v, 2);
    a[y] = v;
  }
  for (unsigned y = 0; y < n; ++y) {
    const V t = c.andn(a[(y + 1) % n], a[(y + 2) % n], 1);
    const V col = c.xor_(a[y], t, 1);
    const unsigned to = w.at(x + L - w.s[y], y);
    const V b = c.rotl(col, (bOff_[to] + 64 - plan.parity[to % L]) % 64, 2);
    c.store(f.b(g_, j_, to), b);
    V &p = parity_[to % L];
    p = p < 0 ? b : c.xor_(p, b, 1);
  }
}

std::vector<V> Pass::Round::finish() {
  const Width &w = p_.k_.width();
  const unsigned L = w.lanes, n = w.planes, P = static_cast<unsigned>(p_.s_.plan.size());
  const RoundPlan &plan = p_.s_.plan[j_];
  Ymm16 &c = p_.c_;
  const bool hold = p_.groups_ == 1 && j_ + 1 < P && p_.k_.kept() >= L;
  std::vector<V> out;
  for (unsigned x = 0; x < L; ++x) {
    const unsigned from = plan.parity[(x + L - 1) % L], to = plan.parity[x];
    const V p = parity_[(x + L - 1) % L];
    c.retain(p, 1);
    const V e0 = c.rotl(p, (from + w.t[0] + 64 - to) % 64, 1);
    const V e1 = c.rotl(p, (from + w.t[1] + 64 - to) % 64, 1);
    if (hold) out.push_back(c.xor_(e0, e1, static_cast<int>(n)));
    else c.store(p_.f_.e(g_, x), c.xor_(e0, e1, 1));
  }
  return out;
}

// The round constants of a pass's rounds in its record, and zeros where its
// first round XORs nothing into the capacity. `rcIndex(k, j)`: the constant
// of round j of pass k.
void fillRecords(LaneKernels &k, Ymm16 &c, const LoopFrame &f, const Schedule &s,
                 unsigned groups, unsigned passes, unsigned words,
                 const std::function<unsigned(unsigned, unsigned)> &rcIndex) {
  const Width &w = k.width();
  const unsigned P = static_cast<unsigned>(s.plan.size());
  c.comment("the passes' records: round constants, and zeros");
  for (unsigned p = 0; p < passes; ++p)
    for (unsigned j = 0; j < P; ++j)
      c.store(f.recordRc(p, j), c.load(k.rc(vorn::RC[rcIndex(p, j)], s.plan[j].chi[0]), 1));
  if (words == 0) return;
  const V z = c.zero(static_cast<int>(passes * groups * (w.words() - words)));
  for (unsigned p = 0; p < passes; ++p)
    for (unsigned g = 0; g < groups; ++g)
      for (unsigned i = words; i < w.words(); ++i) c.store(f.record(p, g, i), z);
}

// The lanes of group g of the state array at rdi + 32 * column (the
// stream's group `column`) into the frame as the last round's b, effects
// zero.
void enterLanes(LaneKernels &k, Ymm16 &c, const LoopFrame &f, const Schedule &s, unsigned g,
                unsigned column) {
  const Width &w = k.width();
  const unsigned L = w.lanes, P = static_cast<unsigned>(s.plan.size());
  c.comment("group " + std::to_string(g) + "'s lanes into the frame");
  const std::vector<unsigned> outOff = rhoFrame(w, s.plan[P - 1].parity);
  for (unsigned i = 0; i < w.words(); ++i) {
    const unsigned x = i % L, y = i / L, col = (x + w.s[y]) % L;
    const V v = c.load(Mem::at(rdi, static_cast<int>(64 * i + 32 * column)), 1);
    c.store(f.b(g, P - 1, w.at(col, y)), c.rotl(v, (64 - outOff[i]) % 64, 1));
  }
  const V z = c.zero(static_cast<int>(L));
  for (unsigned x = 0; x < L; ++x) c.store(f.e(g, x), z);
}

// The lanes of group g back into the state array at rdi + 32 * column,
// those of the streams in the group's mask.
void leaveLanes(LaneKernels &k, Ymm16 &c, const LoopFrame &f, const Schedule &s, unsigned g,
                unsigned column) {
  const Width &w = k.width();
  const unsigned L = w.lanes, P = static_cast<unsigned>(s.plan.size());
  c.comment("group " + std::to_string(g) + "'s streams in the mask back into the state array");
  const std::vector<unsigned> outOff = rhoFrame(w, s.plan[P - 1].parity);
  const V mask = c.load(f.groupMask(g), static_cast<int>(w.words()));
  std::vector<V> effects(L);
  for (unsigned x = 0; x < L; ++x) effects[x] = c.load(f.e(g, x), static_cast<int>(w.planes));
  for (unsigned i = 0; i < w.words(); ++i) {
    const unsigned x = i % L, y = i / L, col = (x + w.s[y]) % L;
    const V v = c.rotl(c.xorMem(effects[col], f.b(g, P - 1, w.at(col, y)), 1), outOff[i], 1);
    const Mem at = Mem::at(rdi, static_cast<int>(64 * i + 32 * column));
    c.store(at, c.blend(c.load(at, 1), v, mask, 1));
  }
}

// The masks of frame group g from bits 4 * column .. 4 * column + 3 of
// `lanes`; with `tail`, the stream masks too.
void loopMasks(LaneKernels &k, Ymm16 &c, const LoopFrame &f, unsigned g, unsigned column,
               Gpr lanes, bool streams, unsigned tail) {
  c.comment("frame group " + std::to_string(g) + "'s masks from the lane mask");
  std::array<uint64_t, 4> bits{};
  for (unsigned q = 0; q < kQuads; ++q)
    bits[q] = uint64_t{1} << (4 * column + q) | uint64_t{1} << (4 * column + q + 32);
  const Mem bitMem = k.quads("stream_bits" + std::to_string(4 * column), bits,
                             "bit " + std::to_string(4 * column) +
                                 " + j of the lane mask in both halves of lane j");
  const V m = c.equalDwordsMem(c.andMem(c.broadcast32(lanes, 1), bitMem, 1), bitMem,
                               streams ? 1 + static_cast<int>(kQuads) : 1);
  c.store(f.groupMask(g), m);
  if (!streams) return;
  std::array<uint64_t, 4> first{};
  for (unsigned q = 0; q < kQuads; ++q) first[q] = q < tail ? ~uint64_t{0} : 0;
  const Mem tailMem = k.quads("first" + std::to_string(tail) + "words", first,
                              "the first " + std::to_string(tail) + " lanes");
  for (unsigned q = 0; q < kQuads; ++q) {
    const V sm = c.broadcastLane(m, q, tail != 0 ? 2 : 1);
    c.store(f.streamMask(g, q, false), sm);
    if (tail != 0) c.store(f.streamMask(g, q, true), c.andMem(sm, tailMem, 1));
  }
}

// The block's words of frame group g (its streams' pointers `ptr`) into
// record 0, each at the offset the first round reads its lane at.
void loadWords(Ymm16 &c, const Width &w, const LoopFrame &f, const Schedule &s, unsigned g,
               const Gpr *ptr, unsigned words) {
  const std::vector<unsigned> &in0 = s.target.back();
  const unsigned P = static_cast<unsigned>(s.plan.size()), L = w.lanes;
  const std::vector<unsigned> outOff = rhoFrame(w, s.plan[P - 1].parity);
  for (unsigned q = 0; kQuads * q < words; ++q) {
    const unsigned count = std::min(kQuads, words - kQuads * q);
    c.comment("group " + std::to_string(g) + ": words " + std::to_string(kQuads * q) + ".." +
              std::to_string(kQuads * q + count - 1) + " of the blocks");
    V row[kQuads];
    for (unsigned j = 0; j < kQuads; ++j) {
      const V mask = c.load(f.streamMask(g, j, count != kQuads), 1);
      row[j] = c.maskedLoad(Mem::at(ptr[j], static_cast<int>(32 * q)), mask, 2);
    }
    const int even = 1 + (count > 2), odd = 1 + (count > 3);
    const V pairs[2][2] = {
        {c.interleave(false, row[0], row[1], even), c.interleave(false, row[2], row[3], even)},
        {c.interleave(true, row[0], row[1], odd), c.interleave(true, row[2], row[3], odd)}};
    for (unsigned u = 0; u < count; ++u) {
      const unsigned i = kQuads * q + u;
      const V v = c.joinHalves(pairs[u % 2][0], pairs[u % 2][1], u / 2, 2 + u / 2, 1);
      if (P == vorn::kMaxRounds) {
        // Where the first round XORs it in.
        c.store(f.record(0, g, i), c.rotl(v, (64 - in0[i]) % 64, 1));
      } else {
        // Into the last round's b of its lane, at that b's offset.
        const unsigned x = i % L, y = i / L;
        const Mem b = f.b(g, P - 1, w.at(x + w.s[y], y));
        c.store(b, c.xorMem(c.rotl(v, (64 - outOff[i]) % 64, 1), b, 1));
      }
    }
  }
}

// What one instruction stream of a kernel is: its groups, the rounds of a
// pass, and its plan.
struct Stream {
  unsigned groups, rounds;
  Schedule plan;
};
Stream streamOf(const Width &w, unsigned groups, unsigned rounds, unsigned words,
                unsigned passesPerEntry) {
  Stream s{groups, rounds, {}};
  const unsigned N = w.words(), L = w.lanes;
  s.plan = planCycle(w, rounds, rotationCost, [&](const std::vector<RoundPlan> &plans) {
    // The block's words rotated into their lanes' offsets, once a block:
    // with a whole block a pass, the offset the first round reads a lane
    // at, and the capacity kept there turned into round 6's; else the
    // offset of the last round's b, which they join before the first pass.
    unsigned n = 0;
    auto rotation = [](unsigned bits) { return bits % 64 == 0 ? 0 : rotationCost(bits % 64); };
    if (words == 0) return n;
    if (rounds == vorn::kMaxRounds) {
      for (unsigned i = 0; i < words; ++i) n += rotation(64 - plans[0].chi[i % L]);
      for (unsigned i = words; i < N; ++i)
        n += rotation(plans[0].chi[i % L] + 64 - plans[kHalf].chi[i % L]);
    } else {
      const std::vector<unsigned> b = rhoFrame(w, plans.back().parity);
      for (unsigned i = 0; i < words; ++i) n += rotation(64 - b[i]);
    }
    return n;
  }, passesPerEntry);
  return s;
}

// The blocks (or, without words, the 12 rounds) of the stream's groups:
// the state array's group `column[g]` for frame group g.
void emitBlocks(LaneKernels &k, Ymm16 &c, Emitter &e, X64 &x, const LoopFrame &f,
                const Stream &st, const std::vector<unsigned> &column, unsigned rate,
                const std::string &name, const std::string &tag, const Gpr (*ptr)[kQuads],
                bool permutation, const std::function<unsigned(unsigned, unsigned)> &rcIndex) {
  const Width &w = k.width();
  const unsigned words = rate / 8, passes = vorn::kMaxRounds / st.rounds;
  for (unsigned g = 0; g < st.groups; ++g) enterLanes(k, c, f, st.plan, g, column[g]);
  x.mov(f.stateArray(), rdi);
  const Loop blocks = permutation ? Loop{} : openLoop(e, x, tag + "_block");
  c.restartTime();
  if (!permutation) {
    for (unsigned g = 0; g < st.groups; ++g) loadWords(c, w, f, st.plan, g, ptr[g], words);
    // Every stream's block kPrefetchBlocks ahead (the pointers have moved
    // on by one); a prefetch never faults.
    for (unsigned g = 0; g < st.groups; ++g)
      for (unsigned j = 0; j < kQuads; ++j) {
        x.add(ptr[g][j], imm(rate));
        for (unsigned off = 0; off < rate; off += 64)
          x.prefetch(Mem::at(ptr[g][j], static_cast<int>((kPrefetchBlocks - 1) * rate + off)));
      }
  }
  if (passes > 1) {
    x.lea(rdx, Mem::at(rsp, f.recordOffset(0)));
    x.lea(rdi, Mem::at(rsp, f.recordOffset(passes / 2)));
    x.mov32(rax, passes);
    e.directive(".p2align 4");
    e.label(tag + "_pass");
    c.restartTime();
  }
  const size_t passStart = e.instructions();
  Pass(k, c, f, st.plan, st.groups, !permutation, words, rcIndex).emit();
  const int modelled = static_cast<int>(c.end());
  const size_t instructions = e.instructions() - passStart;
  if (passes > 1) {
    x.add(rdx, imm(f.recordBytes()));
    x.lea(rdi, Mem::at(rsp, f.recordOffset(passes)));
    loopBranchAlign(e);
    x.sub32(rax, 1u);
    x.jump("nz", tag + "_pass");
  }
  if (!permutation) closeLoop(e, x, blocks, rbx);
  x.mov(rdi, f.stateArray());
  for (unsigned g = 0; g < st.groups; ++g) leaveLanes(k, c, f, st.plan, g, column[g]);
  k.module().note(name + (st.groups == 2 ? ", both groups: " : ", one group: ") +
                  std::to_string(st.rounds) + " rounds a pass, " +
                  std::to_string(instructions) + " instructions, modelled " +
                  std::to_string(modelled) + " cycles");
}

// An AVX2 lane kernel on round loops: both groups in one instruction
// stream when both have streams in the mask, else each group that has on
// its own (a loop over the two groups). `rate` 0: the permutation.
void emitLoopKernel(LaneKernels &k, unsigned rate) {
  const Width &w = k.width();
  Module &m = k.module();
  const bool permutation = rate == 0;
  const unsigned words = rate / 8, N = w.words(), tail = words % kQuads;
  if (!permutation && (rate % 8 != 0 || words == 0 || words >= N || tail == 1))
    fail("AVX2 lane kernels: a rate must be whole lanes inside the state, its last load two");
  const std::string name =
      w.prefix + (permutation ? "_permute12" : "_absorb_edmc_r" + std::to_string(rate));
  const std::string tag = permutation ? ".Ly8p12" : ".Ly8r" + std::to_string(rate);
  m.beginFunction(name, permutation ? "12 rounds of the streams in the lane mask"
                                    : "EDMC steps on whole blocks of " + std::to_string(rate) +
                                          " bytes of each stream in the lane mask");
  Emitter &e = m.code();
  Ymm16 c(e);
  X64 x(e);
  const Gpr lanes = permutation ? rsi : rcx;
  // Both groups: three rounds a pass (six, with the same number of
  // operations but half the passes' zeros, run up to 1.4 times slower for
  // some placements of the code on Zen 5: the loop of about 2300
  // instructions does not always stay in the micro-op cache). A group
  // alone: a whole block (about 2300 instructions too, but one group: the
  // same as six rounds a pass here, which needs zeros and the effects
  // through memory between passes).
  const unsigned bothRounds = 3;
  const Stream both = streamOf(w, 2, bothRounds, words, vorn::kMaxRounds / bothRounds);
  const unsigned oneRounds = vorn::kMaxRounds;
  const Stream one = streamOf(w, 1, oneRounds, words, vorn::kMaxRounds / oneRounds);
  const unsigned bothPasses = vorn::kMaxRounds / both.rounds, onePasses = vorn::kMaxRounds / one.rounds;
  const LoopFrame fb(w, 2, both.rounds, bothPasses, !permutation, words);
  const LoopFrame f1(w, 1, one.rounds, onePasses, !permutation, one.rounds == vorn::kMaxRounds ? 0 : words);
  const unsigned frame = std::max(fb.bytes(), f1.bytes());  // counters above it
  for (const Gpr &r : {rbx, rbp, r12, r13, r14, r15}) x.save(r);
  x.mov(rbp, rsp);
  e.directive(".cfi_def_cfa_register %rbp");
  x.and_(rsp, imm(uint64_t{0xFFFFFFFFFFFFFFE0ull}));
  x.sub(rsp, imm(frame + 32));
  auto rcIndex = [&](unsigned rounds) {
    return [=](unsigned p, unsigned j) {
      const unsigned r = p * rounds + j;
      return permutation ? r : vorn::kMaxRounds - kHalf + r % kHalf;
    };
  };
  const Gpr ptr[2][kQuads] = {{r8, r9, r10, r11}, {r12, r13, r14, r15}};

  // Four 8-byte counters above the frames: how often each part runs, the
  // block count, whether both groups have streams.
  auto counter = [&](unsigned n) { return Mem::at(rsp, static_cast<int>(frame + 8 * n)); };
  const Mem runs = counter(0), groupsLeft = counter(1), blockCount = counter(2), bothFlag = counter(3);
  c.comment("both groups at once if both have streams in the mask, else each on its own");
  if (!permutation) x.mov(blockCount, rdx);
  x.mov32(rax, 0u);
  x.mov32(rbx, 1u);
  x.test8(lanes, 0x0F);
  x.cmovZero(rbx, rax);
  x.test8(lanes, 0xF0);
  x.cmovZero(rbx, rax);
  x.mov(bothFlag, rbx);
  x.mov(runs, rbx);
  {
    const Loop part = openLoop(e, x, tag + "_both");
    loopMasks(k, c, fb, 0, 0, lanes, !permutation, tail);
    loopMasks(k, c, fb, 1, 1, lanes, !permutation, tail);
    if (!permutation)
      for (unsigned g = 0; g < 2; ++g)
        for (unsigned j = 0; j < kQuads; ++j)
          x.mov(ptr[g][j], Mem::at(rsi, static_cast<int>(8 * (kQuads * g + j))));
    fillRecords(k, c, fb, both.plan, 2, bothPasses, words, rcIndex(both.rounds));
    if (!permutation) x.mov(rbx, blockCount);
    emitBlocks(k, c, e, x, fb, both, {0, 1}, rate, name, tag + "_2", ptr, permutation,
               rcIndex(both.rounds));
    loopBranchAlign(e);
    e.label(part.check);
    x.subMem(runs, 1u);
    x.jump("ae", part.top);
  }
  // Each group on its own when it alone has streams: rdi, rsi and the lane
  // mask move on to the next group's.
  x.mov(groupsLeft, imm(2u));
  e.directive(".p2align 4");
  e.label(tag + "_group");
  x.mov32(rax, 0u);
  x.mov32(rbx, 1u);
  x.test8(lanes, 0x0F);
  x.cmovZero(rbx, rax);
  x.testMem8(bothFlag, 1u);
  x.cmovNotZero(rbx, rax);
  x.mov(runs, rbx);
  {
    const Loop part = openLoop(e, x, tag + "_one");
    loopMasks(k, c, f1, 0, 0, lanes, !permutation, tail);
    if (!permutation)
      for (unsigned j = 0; j < kQuads; ++j) x.mov(ptr[0][j], Mem::at(rsi, static_cast<int>(8 * j)));
    if (onePasses > 1)
      fillRecords(k, c, f1, one.plan, 1, onePasses, words, rcIndex(one.rounds));
    if (!permutation) x.mov(rbx, blockCount);
    emitBlocks(k, c, e, x, f1, one, {0}, rate, name, tag + "_1", ptr, permutation,
               rcIndex(one.rounds));
    loopBranchAlign(e);
    e.label(part.check);
    x.subMem(runs, 1u);
    x.jump("ae", part.top);
  }
  x.add(rdi, imm(8u * kQuads));
  if (!permutation) x.add(rsi, imm(8u * kQuads));
  x.shr32(lanes, kQuads);
  loopBranchAlign(e);
  x.subMem(groupsLeft, 1u);
  x.jump("nz", tag + "_group");
  x.mov(rsp, rbp);
  e.directive(".cfi_def_cfa_register %rsp");
  for (const Gpr &r : {r15, r14, r13, r12, rbp, rbx}) x.restore(r);
  c.avx2().zeroUpper();
  x.ret();
  m.endFunction(name);
  m.note(name + ": " + std::to_string(c.peak()) + " vector registers, " +
         std::to_string(frame + 32) + " bytes of stack");
}

// effectsInRegisters: how many of a round's effects a round keeps in
// registers from the round before (the others are memory operands): as
// many as the registers allow.
void emitModule(Module &m, const Width &w, unsigned effectsInRegisters) {
  LaneKernels k(m, w, effectsInRegisters);
  k.byteMasks();
  emitLoopKernel(k, 0);
  for (int digestBits : {512, 768, 1024})
    emitLoopKernel(k, w.stateBytes - static_cast<unsigned>(digestBits + 64) / 8);
}

}  // namespace

void emitVorn1280Avx2X8(Module &m) {
  emitModule(m, laneWidthOf<vorn::Vorn1280Geometry>("vorn1280_avx2_x8"), 4);
}

void emitVorn1536Avx2X8(Module &m) {
  emitModule(m, laneWidthOf<vorn::Vorn1536Geometry>("vorn1536_avx2_x8"), 3);
}

}  // namespace vorn::gen
