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
// vpshufb and any other two shifts and an OR; most rotations are deferred
// (lane_plan.h), here with a byte rotation counted a third of the others.
//
// Registers. AVX2 has 16 vector registers and a state 20 or 24 lanes, so
// the lanes live on the stack between the steps that need them, and each
// round is one pass over chi's columns ("phase"): a column's lanes are made
// from the previous round's values after the first rho (b, in memory) and
// theta's effect of their column by one XOR and the second rho, then chi,
// the first rho, and each result is stored as the next b and XORed into its
// column's parity, which stays in a register. After the last column the
// parities give the round's effects, as many kept in registers as fit (all
// four of Vorn-1280, three of Vorn-1536's eight), the others stored. So the
// registers hold the parities, those effects, one column and a few
// temporaries; the b values of two rounds alternate between two areas,
// since a round reads its b in another order than it writes the next.
//
// Groups. The two groups of four streams are hashed one after the other,
// each through all its blocks: a loop over the groups around the loop over
// the blocks, the group's block count 0 when none of its streams is in the
// lane mask (a cmov on the mask, no branch). The two groups' rounds
// interleaved in one loop would fill the wait at the end of each round (the
// effects need every parity, and every column of the next round needs every
// effect), but that loop is twice as long and runs 25% slower per stream
// on Zen 5: its code no longer fits the processor's micro-op cache
// (kernelgen/DESIGN.md).
//
// Messages. At the start of each block the words of every stream's block
// are loaded four at a time with masked loads (a stream outside the lane
// mask, or a word past the block, is never read), transposed into one
// register per word, and stored for the first round to XOR in.
// The capacity for the feed-forward is the block's state, which stays in
// its area until the block ends.
//
// Streams outside the lane mask compute on zeros or stale words; only the
// streams in the mask are written back (each lane blended with the words
// the state array held), so the others' words stay as they were.
//
// Constant time: no conditional branch except the loops over the groups and
// the blocks; the memory operands are the state array (rdi plus a
// constant, rdi moved on by a constant per group), the stack (rsp plus a
// constant, the frame aligned by a constant mask), RIP-relative constants,
// the message array (rsi, moved on per group), and the group's four message
// pointers loaded from it, advanced by the rate per block (also those of the
// prefetches, a few blocks ahead of every stream). The lane mask and the
// block count are lengths.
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
#include "kernelgen/x86.h"

namespace vorn::gen {
namespace {

constexpr unsigned kStreams = 8;  // the streams of one call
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

struct Value {
  int reg = -1;
  double ready = 0;
  int uses = 0;
};
using V = int;

// Values in the 16 ymm registers, each operation emitted through Avx2 with
// its timing; a register is free after its value's last use, and a result
// may take the register of an input at its last use. The generator refuses
// to emit when registers run out.
class Ymm16 {
 public:
  explicit Ymm16(Emitter &e) : e_(e), v_(e) {
    for (int n = kYmm - 1; n >= 0; --n) free_.push_back(n);
  }
  Avx2 &avx2() { return v_; }
  void comment(const std::string &t) { e_.comment(t); }
  void retain(V v, int more) { values_[v].uses += more; }
  int peak() const { return peak_; }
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
    const V v = make(take(), t, uses);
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
    const V v = make(take(), t, uses);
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
    retain(v, 1);
    const V right = shr(v, 64 - bits, 1);
    const V left = shl(v, bits, 1);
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
  // The 32-bit general-purpose register's value in every 32-bit element.
  V broadcast32(Gpr g, int uses) {
    const V v = make(take(), 1, uses);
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
    values_.push_back({n, ready, uses});
    end_ = std::max(end_, ready);
    return static_cast<V>(values_.size() - 1);
  }
  int take() {
    if (free_.empty()) fail("AVX2 lane kernels: more than 16 vector registers live");
    const int n = free_.back();
    free_.pop_back();
    peak_ = std::max(peak_, kYmm - static_cast<int>(free_.size()));
    return n;
  }
  int resultRegister(std::initializer_list<V> inputs) {
    int n = -1;
    for (V v : inputs) {
      if (n < 0 && values_[v].uses == 1) {
        n = values_[v].reg;
        values_[v].uses = 0;
      } else {
        use(v);
      }
    }
    return n >= 0 ? n : take();
  }
  void use(V v) {
    Value &x = values_[v];
    if (x.uses <= 0) fail("AVX2 lane kernels: a value used after its last use");
    if (--x.uses == 0) free_.push_back(x.reg);
  }

  Emitter &e_;
  Avx2 v_;
  std::vector<Value> values_;
  std::vector<int> free_;
  int peak_ = 0;
  double end_ = 0;
  std::map<long, std::array<int, 5>> busy_;
  std::map<std::string, double> memory_;  // ready time of what was stored
};

// ================================================================ kernels

// The stack frame of one group: 32-byte slots at rsp plus a constant (the
// frame is aligned to 32 bytes): the block's state (a), the b values of two
// rounds, the effects, the block's words and the masks.
class Frame {
 public:
  Frame(const Width &w, unsigned words) : w_(w), words_(words) {}
  Mem a(unsigned i) const { return slot(i); }
  Mem b(unsigned round, unsigned i) const { return slot(w_.words() * (1 + round % 2) + i); }
  Mem e(unsigned x) const { return slot(3 * w_.words() + x); }
  Mem word(unsigned i) const { return slot(3 * w_.words() + w_.lanes + i); }
  // All ones in the lanes of the group's streams in the lane mask.
  Mem groupMask() const { return slot(masks()); }
  // All ones in every lane (tail: in the block's last words) if stream s of
  // the group takes part.
  Mem streamMask(unsigned s, bool tail) const { return slot(masks() + 1 + 2 * s + tail); }
  unsigned bytes() const { return 32 * (masks() + 1 + 2 * kQuads); }

 private:
  unsigned masks() const { return 3 * w_.words() + w_.lanes + words_; }
  static Mem slot(unsigned n) { return Mem::at(rsp, static_cast<int>(32 * n)); }
  const Width &w_;
  unsigned words_;
};

// Where a phase's lanes come from.
enum class Source {
  state,  // the state array (the permutation's first round)
  block,  // the block's state and, in the rate, its words (a block's first round)
  round,  // the previous round's b and effects
};

class LaneKernels {
 public:
  LaneKernels(Module &m, const Width &w, unsigned effectsInRegisters)
      : m_(m), w_(w), kept_(effectsInRegisters) {}
  Module &module() { return m_; }
  const Width &width() const { return w_; }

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

  // One round: chi, rho, theta's parities and effects. The lanes come from
  // `src` (for Source::round, from round r - 1's b and effects), each at the
  // offset `in` gives, moved to the offsets of this round's plan;
  // `extra(i, v)` XORs into lane i at offset 0 before chi (the block's
  // words, the feed-forward) where `extraLanes` says. The results are round
  // r's b (stored) and effects (the first ones kept in registers, the others
  // stored).
  void phase(Ymm16 &c, const Frame &f, unsigned r, unsigned rcIndex, Source src,
             const RoundPlan *before, const std::vector<unsigned> &in, const RoundPlan &plan,
             const std::vector<bool> &extraLanes, const std::function<V(unsigned, V)> &extra);
  // The lanes after round r at offset 0, handed to sink(i, v).
  void finish(Ymm16 &c, const Frame &f, unsigned r, const RoundPlan &plan,
              const std::function<void(unsigned, V)> &sink) {
    for (unsigned i = 0; i < w_.words(); ++i) sink(i, laneAfter(c, f, r, plan, i, 0, 1));
  }

 private:
  // Lane i after round r (whose plan is `plan`) at offset `to`.
  V laneAfter(Ymm16 &c, const Frame &f, unsigned r, const RoundPlan &plan, unsigned i,
              unsigned to, int uses) {
    const Width &w = w_;
    const unsigned x = i % w.lanes, y = i / w.lanes;
    const unsigned col = (x + w.s[y]) % w.lanes;
    const std::vector<unsigned> outOff = rhoFrame(w, plan.parity);
    const Mem b = f.b(r, w.at(col, y));
    const V v = effects_[col] >= 0 ? c.xorMem(effects_[col], b, 1)
                                   : c.xorMem(c.load(b, 1), f.e(col), 1);
    return c.rotl(v, (outOff[i] + 64 - to) % 64, uses);
  }

  Module &m_;
  const Width &w_;
  unsigned kept_;
  std::vector<V> effects_;  // the last round's effects in registers, or -1
  std::set<std::string> made_;
};

void LaneKernels::phase(Ymm16 &c, const Frame &f, unsigned r, unsigned rcIndex, Source src,
                        const RoundPlan *before, const std::vector<unsigned> &in,
                        const RoundPlan &plan, const std::vector<bool> &extraLanes,
                        const std::function<V(unsigned, V)> &extra) {
  const Width &w = w_;
  const unsigned L = w.lanes, n = w.planes;
  c.comment("round with RC[" + std::to_string(rcIndex) + "] = " + hex(vorn::RC[rcIndex]));
  const std::vector<unsigned> bOff = rhoFrame(w, plan.chi);
  std::vector<V> parity(L, -1);
  for (unsigned x = 0; x < L; ++x) {
    std::vector<V> a(n);
    for (unsigned y = 0; y < n; ++y) {
      const unsigned i = w.at(x, y);
      V v;
      unsigned off = in[i];
      if (src == Source::round) {
        v = laneAfter(c, f, r - 1, *before, i, in[i], 1);
      } else if (src == Source::state) {
        v = c.load(Mem::at(rdi, static_cast<int>(64 * i)), 1);
      } else {
        v = c.load(f.a(i), 1);
      }
      if (extraLanes[i]) {
        v = extra(i, c.rotl(v, off, 1));
        off = 0;
      }
      v = c.rotl(v, (off + 64 - plan.chi[x]) % 64, 1);
      if (i == 0) v = c.xorMem(v, rc(vorn::RC[rcIndex], plan.chi[0]), 1);
      // Read by chi of its own plane and of the two before.
      c.retain(v, 2);
      a[y] = v;
    }
    for (unsigned y = 0; y < n; ++y) {
      const V t = c.andn(a[(y + 1) % n], a[(y + 2) % n], 1);
      const V col = c.xor_(a[y], t, 1);
      const unsigned to = w.at(x + L - w.s[y], y);
      const V b = c.rotl(col, (bOff[to] + 64 - plan.parity[to % L]) % 64, 2);
      c.store(f.b(r, to), b);
      V &p = parity[to % L];
      p = p < 0 ? b : c.xor_(p, b, 1);
    }
  }
  // The effect on column x of column x - 1's parity, in column x's frame.
  effects_.assign(L, -1);
  for (unsigned x = 0; x < L; ++x) {
    const unsigned from = plan.parity[(x + L - 1) % L], to = plan.parity[x];
    const V p = parity[(x + L - 1) % L];
    c.retain(p, 1);
    const V e0 = c.rotl(p, (from + w.t[0] + 64 - to) % 64, 1);
    const V e1 = c.rotl(p, (from + w.t[1] + 64 - to) % 64, 1);
    if (x < kept_) effects_[x] = c.xor_(e0, e1, static_cast<int>(n));
    else c.store(f.e(x), c.xor_(e0, e1, 1));
  }
}

// The prologue of a kernel with a frame: rbx and rbp saved, the frame
// aligned below rsp; rbp keeps the caller's rsp.
const Gpr rbp{"rbp"};
void openFrame(Emitter &e, X64 &x, const Frame &f) {
  x.save(rbx);
  x.save(rbp);
  x.mov(rbp, rsp);
  e.directive(".cfi_def_cfa_register %rbp");
  x.and_(rsp, imm(uint64_t{0xFFFFFFFFFFFFFFE0ull}));
  x.sub(rsp, imm(f.bytes()));
}
void closeFrame(Emitter &e, X64 &x) {
  x.mov(rsp, rbp);
  e.directive(".cfi_def_cfa_register %rsp");
  x.restore(rbp);
  x.restore(rbx);
}

// The masks of the group from the low four bits of `lanes`: all ones in
// the lanes of its streams that take part; with `streams`, per stream all
// ones in every lane and in the first `tail` lanes if it takes part.
void makeMasks(LaneKernels &k, Ymm16 &c, const Frame &f, Gpr lanes, bool streams,
               unsigned tail) {
  c.comment("the group's masks from the low four bits of the lane mask");
  std::array<uint64_t, 4> bits{};
  for (unsigned q = 0; q < kQuads; ++q) bits[q] = uint64_t{1} << q | uint64_t{1} << (q + 32);
  const Mem bitMem =
      k.quads("stream_bits", bits, "bit j of the lane mask in both halves of lane j");
  const V m = c.equalDwordsMem(c.andMem(c.broadcast32(lanes, 1), bitMem, 1), bitMem,
                               streams ? 1 + static_cast<int>(kQuads) : 1);
  c.store(f.groupMask(), m);
  if (!streams) return;
  std::array<uint64_t, 4> first{};
  for (unsigned q = 0; q < kQuads; ++q) first[q] = q < tail ? ~uint64_t{0} : 0;
  const Mem tailMem = k.quads("first" + std::to_string(tail) + "words", first,
                              "the first " + std::to_string(tail) + " lanes");
  for (unsigned q = 0; q < kQuads; ++q) {
    const V s = c.broadcastLane(m, q, tail != 0 ? 2 : 1);
    c.store(f.streamMask(q, false), s);
    if (tail != 0) c.store(f.streamMask(q, true), c.andMem(s, tailMem, 1));
  }
}

// Lane i, blended into the state array under the group's mask.
void writeBack(Ymm16 &c, const Frame &f, unsigned i, V v) {
  const Mem at = Mem::at(rdi, static_cast<int>(64 * i));
  const V old = c.load(at, 1);
  const V mask = c.load(f.groupMask(), 1);
  c.store(at, c.blend(old, v, mask, 1));
}

// The loop over the two groups: rdi, the lane mask (and the message array)
// move on to the next group's; rax counts the groups.
void nextGroup(X64 &x, Gpr lanes, bool messages, const std::string &top) {
  x.add(rdi, imm(8u * kQuads));
  if (messages) x.add(rsi, imm(8u * kQuads));
  x.shr32(lanes, kQuads);
  x.sub32(rax, 1u);
  x.jump("nz", top);
}
void firstGroup(Emitter &e, X64 &x, const std::string &top) {
  x.mov32(rax, kStreams / kQuads);
  e.directive(".p2align 4");
  e.label(top);
}

// The twelve-round permutation of the streams in the mask.
void emitPermute12(LaneKernels &k) {
  const Width &w = k.width();
  Module &m = k.module();
  const std::string name = w.prefix + "_permute12";
  m.beginFunction(name, "12 rounds of the streams in the lane mask");
  Emitter &e = m.code();
  Ymm16 c(e);
  X64 x(e);
  const Frame f(w, 0);
  openFrame(e, x, f);
  const std::string top = ".Ly8p12_group";
  firstGroup(e, x, top);
  makeMasks(k, c, f, rsi, false, 0);
  const std::vector<bool> all(w.words(), true), none(w.words(), false);
  const Schedule s = planRounds(
      w, vorn::kMaxRounds,
      [&](unsigned r) { return r + 1 == vorn::kMaxRounds ? &all : nullptr; }, rotationCost);
  const std::vector<unsigned> zero(w.words(), 0);
  for (unsigned r = 0; r < vorn::kMaxRounds; ++r)
    k.phase(c, f, r, r, r == 0 ? Source::state : Source::round,
            r == 0 ? nullptr : &s.plan[r - 1], r == 0 ? zero : s.target[r - 1], s.plan[r], none,
            nullptr);
  c.comment("the streams in the mask back into the state array");
  k.finish(c, f, vorn::kMaxRounds - 1, s.plan.back(),
           [&](unsigned i, V v) { writeBack(c, f, i, v); });
  const int modelled = static_cast<int>(c.end());
  nextGroup(x, rsi, false, top);
  closeFrame(e, x);
  c.avx2().zeroUpper();
  x.ret();
  m.endFunction(name);
  m.note(name + ": " + std::to_string(c.peak()) + " vector registers, " +
         std::to_string(f.bytes()) + " bytes of stack, modelled " + std::to_string(modelled) +
         " cycles per group");
}

// The EDMC step on nblocks blocks of each stream in the lane mask, one
// group after the other; a group without streams in the mask takes no
// block.
void emitAbsorb(LaneKernels &k, unsigned rate) {
  const Width &w = k.width();
  Module &m = k.module();
  const unsigned words = rate / 8, N = w.words();
  if (rate % 8 != 0 || words == 0 || words >= N)
    fail("AVX2 lane kernels: a rate must be whole lanes inside the state");
  const unsigned tail = words % kQuads;
  if (tail == 1) fail("AVX2 lane kernels: a block's last load holds at least two words");
  const std::string name = w.prefix + "_absorb_edmc_r" + std::to_string(rate);
  const std::string tag = ".Ly8r" + std::to_string(rate);
  m.beginFunction(name, "EDMC steps on whole blocks of " + std::to_string(rate) +
                            " bytes of each stream in the lane mask");
  Emitter &e = m.code();
  Ymm16 c(e);
  X64 x(e);
  const Frame f(w, words);
  openFrame(e, x, f);
  x.mov(rbx, rdx);  // the block count, for each group
  const std::string top = tag + "_group";
  firstGroup(e, x, top);
  makeMasks(k, c, f, rcx, true, tail);
  // The group's message pointers.
  const Gpr ptr[kQuads] = {r8, r9, r10, r11};
  for (unsigned j = 0; j < kQuads; ++j) x.mov(ptr[j], Mem::at(rsi, static_cast<int>(8 * j)));
  c.comment("the group's states into the frame");
  for (unsigned i = 0; i < N; ++i)
    c.store(f.a(i), c.load(Mem::at(rdi, static_cast<int>(64 * i)), 1));
  // The group's block count: nblocks if a stream of the group takes part,
  // else 0 (from the lane mask, without a branch).
  x.mov32(rdx, 0u);
  x.test8(rcx, (1u << kQuads) - 1);
  x.cmovNotZero(rdx, rbx);

  const std::string body = tag + "_block", check = tag + "_check";
  x.jump(check);
  e.directive(".p2align 4");
  e.label(body);
  c.restartTime();

  // The block's words, transposed: words 4q .. 4q + 3 of the four streams
  // into one register each.
  for (unsigned q = 0; kQuads * q < words; ++q) {
    const unsigned count = std::min(kQuads, words - kQuads * q);
    c.comment("words " + std::to_string(kQuads * q) + ".." +
              std::to_string(kQuads * q + count - 1) + " of the blocks");
    V row[kQuads];
    for (unsigned j = 0; j < kQuads; ++j) {
      const V mask = c.load(f.streamMask(j, count != kQuads), 1);
      row[j] = c.maskedLoad(Mem::at(ptr[j], static_cast<int>(32 * q)), mask, 2);
    }
    // Word 4q + u from the even (u = 0, 2) or odd pairs, low (u < 2) or
    // high halves.
    const int even = 1 + (count > 2), odd = 1 + (count > 3);
    const V pairs[2][2] = {
        {c.interleave(false, row[0], row[1], even), c.interleave(false, row[2], row[3], even)},
        {c.interleave(true, row[0], row[1], odd), c.interleave(true, row[2], row[3], odd)}};
    for (unsigned u = 0; u < count; ++u)
      c.store(f.word(kQuads * q + u),
              c.joinHalves(pairs[u % 2][0], pairs[u % 2][1], u / 2, 2 + u / 2, 1));
  }
  for (const Gpr &p : ptr) x.add(p, imm(rate));

  // The capacity leaves the first six rounds at offset 0 for the
  // feed-forward, every lane the block at offset 0 for the next.
  std::vector<bool> capacity(N, false), every(N, true), rateLanes(N, false), none(N, false);
  for (unsigned i = 0; i < N; ++i) (i < words ? rateLanes : capacity)[i] = true;
  const Schedule s = planRounds(
      w, 2 * kHalf,
      [&](unsigned r) { return r == kHalf - 1 ? &capacity : r == 2 * kHalf - 1 ? &every : nullptr; },
      rotationCost);
  const std::vector<unsigned> zero(N, 0);
  // Each stream's block kPrefetchBlocks ahead (the pointers have moved on
  // by one), in the first rounds. A prefetch never faults.
  auto prefetch = [&](unsigned j) {
    for (unsigned off = 0; off < rate; off += 64)
      x.prefetch(Mem::at(ptr[j], static_cast<int>((kPrefetchBlocks - 1) * rate + off)));
  };
  for (unsigned r = 0; r < 2 * kHalf; ++r) {
    if (r < kQuads) prefetch(r);
    const unsigned rcIndex = vorn::kMaxRounds - kHalf + r % kHalf;
    if (r == 0)
      k.phase(c, f, r, rcIndex, Source::block, nullptr, zero, s.plan[r], rateLanes,
              [&](unsigned i, V v) { return c.xorMem(v, f.word(i), 1); });
    else
      k.phase(c, f, r, rcIndex, Source::round, &s.plan[r - 1], s.target[r - 1], s.plan[r],
              r == kHalf ? capacity : none,
              [&](unsigned i, V v) { return c.xorMem(v, f.a(i), 1); });
  }
  c.comment("the block's state");
  k.finish(c, f, 2 * kHalf - 1, s.plan.back(), [&](unsigned i, V v) { c.store(f.a(i), v); });
  const int modelled = static_cast<int>(c.end());

  e.label(check);
  x.sub(rdx, imm(1u));
  x.jump("ae", body);
  c.comment("the streams in the mask back into the state array");
  for (unsigned i = 0; i < N; ++i) writeBack(c, f, i, c.load(f.a(i), 1));
  nextGroup(x, rcx, true, top);
  closeFrame(e, x);
  c.avx2().zeroUpper();
  x.ret();
  m.endFunction(name);
  m.note(name + ": " + std::to_string(c.peak()) + " vector registers, " +
         std::to_string(f.bytes()) + " bytes of stack, modelled " + std::to_string(modelled) +
         " cycles per block of a group");
}

// effectsInRegisters: how many of a round's effects stay in registers for
// the next round (the others go through the stack): as many as the
// registers allow (measured: Vorn-1280 13% faster with all four, Vorn-1536
// 3% with three of eight).
void emitModule(Module &m, const Width &w, unsigned effectsInRegisters) {
  LaneKernels k(m, w, effectsInRegisters);
  k.byteMasks();
  emitPermute12(k);
  for (int digestBits : {512, 768, 1024})
    emitAbsorb(k, w.stateBytes - static_cast<unsigned>(digestBits + 64) / 8);
}

}  // namespace

void emitVorn1280Avx2X8(Module &m) {
  emitModule(m, laneWidthOf<vorn::Vorn1280Geometry>("vorn1280_avx2_x8"), 4);
}

void emitVorn1536Avx2X8(Module &m) {
  emitModule(m, laneWidthOf<vorn::Vorn1536Geometry>("vorn1536_avx2_x8"), 3);
}

}  // namespace vorn::gen
