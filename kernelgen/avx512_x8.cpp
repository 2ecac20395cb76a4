// The eight-lane kernels of vorn_gen: eight independent states of one width
// hashed by the same instructions, for libvorn's multi-buffer engine
// (libvorn/lanes.h has the contract).
//
// Layout. The eight states are lane-sliced: word 8i + j of the state array
// is lane i of stream j, so one zmm register holds lane i of all eight
// states, and lane i of the state lives at bytes 64i .. 64i+63. A round is
// then the portable round written with one register per lane: chi is one
// vpternlogq per lane, rho's lane moves are only a new choice of register
// for each value (no instruction), and only rho's and theta's rotations
// remain. Most of those are deferred (lane_plan.h): of
// Vorn-1280's 40 rotations a round about 30 are left (the per-round search
// finds none to save for Vorn-1536). A rotation by a multiple of 8 bits is a
// byte shuffle (vpshufb), so that it does not compete for the two rotation
// pipes.
//
// Order. Each round works column by column: the chi of a column from its
// old values (for three planes chi plane by plane in place gives the same,
// but its three dependent steps cost more time than the copies), each
// column's parity as soon as its lanes are there, and theta's effect of a
// column's parity applied to the next column before the parity after that
// is taken. So Vorn-1536 holds its 24 lanes and a few temporaries. Every
// vpternlogq takes as its destination operand the input that gives the
// earliest result in the layer's timing model (the processor reads that
// operand a cycle after the others), copied first when it is still needed:
// the copies cost nothing, and the latest input no longer waits the extra
// cycle (measured: 3 to 4% per block, both widths).
//
// Messages. A block's words are loaded eight at a time from each stream
// (masked loads: a stream outside the lane mask, or a word past the block,
// is never read) and transposed in registers into one register per word.
// When the lanes leave too few registers for the transposition (Vorn-1536),
// the last capacity lanes wait in the state buffer, where they are kept for
// the feed-forward anyway.
//
// Streams outside the lane mask compute on zeros or stale words; only the
// streams in the mask are stored, with masked stores, so the others' words
// stay as they were.
//
// Constant time: no conditional branch except the loop over the blocks; the
// memory operands are the state buffer (rdi plus a constant), RIP-relative
// constants, the message array (rsi) read once before the loop, and the
// eight message pointers loaded from it, advanced by the rate per block
// (also those of the prefetches, a few blocks ahead of every stream).
#include "kernelgen/generators.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/vorn_params.h"
#include "kernelgen/avx512_layer.h"
#include "kernelgen/lane_plan.h"
#include "kernelgen/x86.h"

namespace vorn::gen {
namespace {

constexpr unsigned kStreams = 8;  // one per 64-bit lane of a zmm register
const VectorFile kZmm{"zmm", kStreams, 5};

// The registers a transposition of eight words of eight streams needs at
// its peak: eight rows and one result whose inputs are both still needed.
constexpr int kTransposeRegisters = kStreams + 1;

// How far ahead of the block in hand each stream's blocks are prefetched
// (measured: 2 to 8 all help; 4 was best on 8 x 1 MiB).
constexpr unsigned kPrefetchBlocks = 4;

// Mask registers.
constexpr int kLanesMask = 7;  // the streams taking part (8 bits)
constexpr int kWhole = 1;      // byte j all ones when stream j takes part
constexpr int kTail = 2;       // the same for the words of a block's last load
constexpr int kRow[2] = {3, 4};  // one stream's mask for one load

template <class G>
Width widthOf(const std::string &prefix) {
  Width w = laneWidthOf<G>(prefix);
  if (static_cast<int>(w.words()) + 4 > kVectorRegisters)
    fail("eight-lane kernels: the lanes and a round's temporaries do not fit "
         "in the vector registers");
  return w;
}

// A round's lanes with their offsets (deferred rotations, lane_plan.h).
struct Lanes {
  std::vector<V> v;
  std::vector<unsigned> off;  // each lane's offset, mod 64
};

// The kernels of one module; constants are made on first use.
class X8 {
 public:
  X8(Module &m, const Width &w) : m_(m), w_(w) {}
  Module &module() { return m_; }
  const Width &width() const { return w_; }

  // A round constant rotated right by f (into the frame of a lane at
  // offset f), read as all eight lanes.
  Mem rc(uint64_t value, unsigned f) {
    f %= 64;
    const std::string name =
        "RC_" + hex(value).substr(2) + (f == 0 ? "" : "_rotr" + std::to_string(f));
    if (made_.insert(name).second)
      m_.quads(name, {f == 0 ? value : value >> f | value << (64 - f)},
               "round constant " + hex(value) +
                   (f == 0 ? "" : " rotated right by " + std::to_string(f)));
    return broadcast(Mem::rip(name), kStreams);
  }
  // A 64-bit mask register's value.
  Mem mask64(const std::string &name, uint64_t value, const std::string &note) {
    if (made_.insert(name).second) m_.quads(name, {value}, note);
    return Mem::rip(name);
  }
  // rotl(v, rot) of every lane, rot a multiple of 8: the byte shuffle control.
  Mem byteRotation(unsigned rot) {
    const std::string name = "rotl" + std::to_string(rot) + "bytes";
    if (made_.insert(name).second) {
      std::vector<uint64_t> control;
      for (unsigned q = 0; q < kStreams; ++q) {
        uint64_t word = 0;
        for (unsigned b = 0; b < 8; ++b)
          word |= uint64_t{8 * (q % 2) + ((b - rot / 8) & 7)} << (8 * b);
        control.push_back(word);
      }
      m_.quads(name, control,
               "byte shuffle: every 64-bit lane rotated left by " + std::to_string(rot));
    }
    return Mem::rip(name);
  }

  // rotl(v, rot) with `uses` uses.
  V rotl(Vec &c, V v, unsigned rot, int uses) {
    rot %= 64;
    if (rot != 0 && rot % 8 == 0) return c.shuffleBytes(v, byteRotation(rot), uses);
    return c.transform(v, rot, 0, uses);
  }


  // iota with RC[i]: lane 0 ^= the constant, rotated into the lane's frame.
  void iota(Vec &c, Lanes &a, unsigned i) {
    a.v[0] = c.xorMem(a.v[0], rc(vorn::RC[i], a.off[0]), 1);
  }

  // chi, rho, theta, rho on the lanes (one use each), in place, with the
  // plan's offsets; each lane leaves at its target offset.
  void round(Vec &c, Lanes &a, const RoundPlan &plan, const std::vector<unsigned> &target);

 private:
  Module &m_;
  const Width &w_;
  std::set<std::string> made_;
};

void X8::round(Vec &c, Lanes &a, const RoundPlan &plan, const std::vector<unsigned> &target) {
  const Width &w = w_;
  const unsigned L = w.lanes, n = w.planes;
  // A value at offset `from` moved to offset `to`.
  auto shift = [&](V v, unsigned from, unsigned to, int uses) {
    return rotl(c, v, (from + 64 - to) % 64, uses);
  };

  c.comment("chi on columns of one offset; rho moves by choice of register");
  for (unsigned i = 0; i < w.words(); ++i) {
    a.v[i] = shift(a.v[i], a.off[i], plan.chi[i % L], 1);
    // Every lane is read by the chi of its own plane and of the two before.
    c.retain(a.v[i], 2);
  }
  const std::vector<unsigned> bOff = rhoFrame(w, plan.chi);
  // b: the lanes after chi and the first rho, at their column's parity
  // offset, each used by the parity and by theta's effect on it.
  std::vector<V> b(w.words());
  for (unsigned x = 0; x < L; ++x) {
    std::vector<V> col(n);
    for (unsigned y = 0; y < n; ++y)
      col[y] = c.tern(chiFn, a.v[w.at(x, y)], a.v[w.at(x, y + 1)], a.v[w.at(x, y + 2)], 1);
    for (unsigned y = 0; y < n; ++y) {
      const unsigned to = w.at(x + L - w.s[y], y);
      b[to] = shift(col[y], bOff[to], plan.parity[to % L], 2);
    }
  }

  // theta: column x receives the effect of column x - 1's parity, rotated
  // into column x's offset; the second rho again only chooses registers and
  // offsets.
  c.comment("theta: parities, each column's effect, the second rho");
  auto parity = [&](unsigned x) {
    const bool last = n == 3;
    V p = c.tern(xor3, b[w.at(x, 0)], b[w.at(x, 1)], b[w.at(x, 2)], last ? 2 : 1);
    for (unsigned y = 3; y < n; y += 2)
      p = c.tern(xor3, p, b[w.at(x, y)], b[w.at(x, y + 1)], y + 2 == n ? 2 : 1);
    return p;
  };
  const std::vector<unsigned> outOff = rhoFrame(w, plan.parity);
  Lanes out{std::vector<V>(w.words()), target};
  auto effect = [&](unsigned x, V p) {
    const unsigned from = plan.parity[(x + L - 1) % L], to = plan.parity[x];
    const V e0 = shift(p, from + w.t[0], to, static_cast<int>(n));
    const V e1 = shift(p, from + w.t[1], to, static_cast<int>(n));
    for (unsigned y = 0; y < n; ++y) {
      const unsigned i = w.at(x + L - w.s[y], y);
      out.v[i] = shift(c.tern(xor3, b[w.at(x, y)], e0, e1, 1), outOff[i], target[i], 1);
    }
  };
  V previous = parity(0);
  for (unsigned x = 1; x < L; ++x) {
    const V p = parity(x);
    effect(x, previous);
    previous = p;
  }
  effect(0, previous);
  a = out;
}

std::vector<V> loadLanes(Vec &c, const Width &w) {
  c.comment("load the lanes of the eight states");
  std::vector<V> a(w.words());
  for (unsigned i = 0; i < w.words(); ++i)
    a[i] = c.load(Mem::at(rdi, static_cast<int>(64 * i)), 1);
  return a;
}

void storeLanes(Vec &c, const std::vector<V> &a) {
  c.comment("store the lanes of the streams in the mask");
  for (size_t i = 0; i < a.size(); ++i)
    c.storeMasked(Mem::at(rdi, static_cast<int>(64 * i)), a[i], kLanesMask);
}

// The twelve-round permutation of the streams in the mask.
void emitPermute12(X8 &k) {
  const Width &w = k.width();
  Module &m = k.module();
  const std::string name = w.prefix + "_permute12";
  m.beginFunction(name, "12 rounds of the eight states' streams in the lane mask");
  Vec c(m.code(), kZmm);
  X64 x(m.code());
  Masks(m.code()).from(rsi, kLanesMask);
  Lanes a{loadLanes(c, w), std::vector<unsigned>(w.words(), 0)};
  const std::vector<bool> all(w.words(), true);
  const Schedule plan = planRounds(w, vorn::kMaxRounds, [&](unsigned r) {
    return r + 1 == vorn::kMaxRounds ? &all : nullptr;
  });
  for (unsigned i = 0; i < vorn::kMaxRounds; ++i) {
    c.comment("round with RC[" + std::to_string(i) + "] = " + hex(vorn::RC[i]));
    k.iota(c, a, i);
    k.round(c, a, plan.plan[i], plan.target[i]);
  }
  storeLanes(c, a.v);
  c.zeroUpper();
  x.ret();
  m.endFunction(name);
  m.note(name + ": " + std::to_string(c.peak()) + " vector registers");
}

// Words [8 chunk, 8 chunk + count) of the current block of the eight
// streams, one register per word with stream j's word in lane j, handed to
// sink(word, value) as each is ready. Stream j is read with the byte j of
// mask register `mask` as its 8-bit load mask.
void transposeWords(Vec &c, Masks &k, const std::vector<Gpr> &ptr, unsigned chunk,
                    unsigned count, int mask, const std::function<void(unsigned, V)> &sink) {
  // Stage 1 interleaves the even (e = 0) or odd (e = 1) words of rows 2p and
  // 2p + 1: quarter q holds word 2q + e of both. Stage 2 joins pairs p = 2h
  // and 2h + 1 into quarters of words e + 2m and e + 2m + 4 (m = 0: selector
  // 0x88, quarters 0 and 2; m = 1: 0xDD, quarters 1 and 3). Stage 3 joins
  // h = 0 and 1 into word e + 2m (0x88) or e + 2m + 4 (0xDD).
  const unsigned kSel[2] = {0x88, 0xDD};
  auto needed = [&](unsigned e, unsigned m, unsigned hi) { return e + 2 * m + 4 * hi < count; };
  int sUses[2][2] = {}, iUses[2][4] = {}, rowUses[8] = {};
  for (unsigned e = 0; e < 2; ++e)
    for (unsigned m = 0; m < 2; ++m)
      for (unsigned hi = 0; hi < 2; ++hi) sUses[e][m] += needed(e, m, hi);
  for (unsigned e = 0; e < 2; ++e)
    for (unsigned p = 0; p < 4; ++p)
      for (unsigned m = 0; m < 2; ++m) iUses[e][p] += sUses[e][m] != 0;
  for (unsigned j = 0; j < kStreams; ++j)
    for (unsigned e = 0; e < 2; ++e) rowUses[j] += iUses[e][j / 2] != 0;

  V inter[2][4], joined[2][2][2];  // [e][p], [e][h][m]
  c.comment("words " + std::to_string(8 * chunk) + ".." +
            std::to_string(8 * chunk + count - 1) + " of the blocks, transposed");
  for (unsigned p = 0; p < 4; ++p) {
    V row[2];
    for (unsigned i = 0; i < 2; ++i) {
      const unsigned j = 2 * p + i;
      int km = mask;
      if (j != 0) {
        km = kRow[i];
        k.shiftRight64(mask, 8 * j, km);
      }
      row[i] = c.load(Mem::at(ptr[j], static_cast<int>(64 * chunk)), rowUses[j], km);
    }
    for (unsigned e = 0; e < 2; ++e)
      if (iUses[e][p] != 0) inter[e][p] = c.interleave(e == 1, row[0], row[1], iUses[e][p]);
    if (p % 2 == 0) continue;
    const unsigned h = p / 2;
    for (unsigned e = 0; e < 2; ++e)
      for (unsigned m = 0; m < 2; ++m)
        if (sUses[e][m] != 0)
          joined[e][h][m] = c.shuffleQuarters(inter[e][2 * h], inter[e][2 * h + 1], kSel[m],
                                              sUses[e][m]);
  }
  for (unsigned e = 0; e < 2; ++e)
    for (unsigned m = 0; m < 2; ++m)
      for (unsigned hi = 0; hi < 2; ++hi)
        if (needed(e, m, hi))
          sink(8 * chunk + e + 2 * m + 4 * hi,
               c.shuffleQuarters(joined[e][0][m], joined[e][1][m], kSel[hi], 1));
}

// The EDMC step on nblocks blocks of each stream in the lane mask: the block
// into the rate, the capacity kept, six rounds, the capacity fed forward,
// six rounds.
void emitAbsorb(X8 &k, unsigned rate) {
  const Width &w = k.width();
  Module &m = k.module();
  const unsigned words = rate / 8, N = w.words();
  if (rate % 8 != 0 || words == 0 || words >= N)
    fail("eight-lane kernels: a rate must be whole lanes inside the state");
  const std::string name = w.prefix + "_absorb_edmc_r" + std::to_string(rate);
  const std::string tag = ".Lx8r" + std::to_string(rate);
  // Capacity lanes that wait in the state buffer while the block is
  // transposed, when the lanes leave too few registers.
  const unsigned borrowed = static_cast<unsigned>(
      std::max(0, kTransposeRegisters - (kVectorRegisters - static_cast<int>(N))));
  if (borrowed > N - words) fail("eight-lane kernels: no registers to transpose a block");

  m.beginFunction(name, "EDMC steps on whole blocks of " + std::to_string(rate) +
                            " bytes of each stream in the lane mask");
  Emitter &e = m.code();
  Vec c(e, kZmm);
  X64 x(e);
  Masks masks(e);
  // The eight message pointers: the caller-saved registers but the state
  // pointer and the block count, and rbx.
  const std::vector<Gpr> ptr = {r8, r9, r10, r11, rax, rcx, rbx, rsi};
  x.save(rbx);
  masks.from(rcx, kLanesMask);
  c.comment("load masks: byte j all ones when stream j takes part");
  c.byteSigns(c.onesIn(kLanesMask, 1), kWhole);
  const unsigned tail = words % kStreams;
  if (tail != 0) {
    const uint64_t pattern = ((uint64_t{1} << tail) - 1) * 0x0101010101010101ull;
    masks.from64(k.mask64("words" + std::to_string(tail), pattern,
                          "the first " + std::to_string(tail) + " words of every stream"),
                 kTail);
    masks.and64(kWhole, kTail, kTail);
  }
  for (unsigned j = 0; j < kStreams; ++j)
    x.mov(ptr[j], Mem::at(rsi, static_cast<int>(8 * j)));  // rsi itself last

  CountedLoop loop(c, e, tag + "_block", tag + "_check");
  std::vector<V> a = loop.begin(loadLanes(c, w));

  c.comment("the capacity, kept in the state buffer for the feed-forward");
  for (unsigned i = words; i < N; ++i) {
    const bool keep = i < N - borrowed;
    if (keep) c.retain(a[i], 1);
    c.storeMasked(Mem::at(rdi, static_cast<int>(64 * i)), a[i], kLanesMask);
  }
  auto sink = [&](unsigned word, V v) { a[word] = c.xor2(a[word], v, 1); };
  for (unsigned chunk = 0; 8 * chunk < words; ++chunk) {
    const unsigned count = std::min(kStreams, words - 8 * chunk);
    transposeWords(c, masks, ptr, chunk, count, count == kStreams ? kWhole : kTail, sink);
  }
  for (unsigned i = N - borrowed; i < N; ++i) {
    c.comment("capacity lane " + std::to_string(i) + " back from the state buffer");
    a[i] = c.load(Mem::at(rdi, static_cast<int>(64 * i)), 1);
  }
  for (const Gpr &p : ptr) x.add(p, imm(rate));

  // Each stream's block kPrefetchBlocks ahead, asked for now: a block's
  // loads come first in its code, so the processor cannot run ahead to them
  // while the rounds before compute, and eight streams are more than the
  // hardware's stream detection keeps up with. The pointers have just moved
  // on by a block. A prefetch never faults, so the lines past a stream's
  // last block (where it may end at an unmapped page) cost nothing but a
  // look-up. Spread over the first rounds, two streams a round.
  auto prefetch = [&](unsigned j) {
    for (unsigned off = 0; off < rate; off += 64)
      x.prefetch(Mem::at(ptr[j], static_cast<int>((kPrefetchBlocks - 1) * rate + off)));
  };
  constexpr unsigned kStreamsPerRound = 2;

  // The capacity leaves the first six rounds at offset 0 for the
  // feed-forward, every lane the block at offset 0 for the next.
  std::vector<bool> capacity(N, false), all(N, true);
  for (unsigned i = words; i < N; ++i) capacity[i] = true;
  constexpr unsigned kHalf = 6;  // rounds on either side of the feed-forward
  const Schedule plan = planRounds(w, 2 * kHalf, [&](unsigned r) {
    return r == kHalf - 1 ? &capacity : r == 2 * kHalf - 1 ? &all : nullptr;
  });
  Lanes lanes{a, std::vector<unsigned>(N, 0)};
  const unsigned first = vorn::kMaxRounds - kHalf;
  for (int pass = 0; pass < 2; ++pass) {
    for (unsigned i = first; i < vorn::kMaxRounds; ++i) {
      for (unsigned j = kStreamsPerRound * (i - first);
           pass == 0 && j < std::min(kStreams, kStreamsPerRound * (i - first + 1)); ++j)
        prefetch(j);
      c.comment("round with RC[" + std::to_string(i) + "] = " + hex(vorn::RC[i]));
      k.iota(c, lanes, i);
      const unsigned r = kHalf * pass + i - first;
      k.round(c, lanes, plan.plan[r], plan.target[r]);
    }
    if (pass == 0) {
      c.comment("the capacity fed forward");
      for (unsigned i = words; i < N; ++i)
        lanes.v[i] = c.xorMem(lanes.v[i], Mem::at(rdi, static_cast<int>(64 * i)), 1);
    }
  }
  loop.carry(lanes.v, "the lanes");
  loop.check(rdx, 64);
  storeLanes(c, loop.after());
  x.restore(rbx);
  c.zeroUpper();
  x.ret();
  m.endFunction(name);
  m.note(name + ": " + std::to_string(c.peak()) + " vector registers, " +
         std::to_string(borrowed) + " capacity lanes wait in memory per block");
}

void emitModule(Module &m, const Width &w) {
  X8 k(m, w);
  emitPermute12(k);
  for (int digestBits : {512, 768, 1024})
    emitAbsorb(k, w.stateBytes - static_cast<unsigned>(digestBits + 64) / 8);
}

}  // namespace

void emitVorn1280Avx512X8(Module &m) {
  emitModule(m, widthOf<vorn::Vorn1280Geometry>("vorn1280_avx512_x8"));
}

void emitVorn1536Avx512X8(Module &m) {
  emitModule(m, widthOf<vorn::Vorn1536Geometry>("vorn1536_avx512_x8"));
}

}  // namespace vorn::gen
