// The two-message AVX-512 kernels of vorn_gen: two states in the usual
// layout, each with its own blocks, absorbed by one instruction stream. One
// message is a single chain of dependent rounds that leaves most of the
// processor's units idle; a second, independent chain fills them. The
// kernels are the one-message round of avx512_round.h, emitted for the two
// messages in turns, round by round, on one instruction layer (one set of
// registers and one timing model for both): the processor's out-of-order
// window holds a round of each and issues the two chains side by side. Both
// messages go through the same frames, so they share the constants.
//
// With two messages in flight a round's path matters less than the
// registers both states need. Form (below) says how each width carries its
// state from round to round:
//   - Vorn-1280 as its one-message kernel: each round's outputs are the
//     versions the next round's chi read, all chi in one frame (five
//     values a state);
//   - Vorn-1536 one value per plane between rounds, the one-message
//     round's outputs (nine versions a state do not fit twice in the
//     registers): each round starts with the lane moves of its chi's
//     inputs, and theta's effect needs none.
// The capacity copies for the feed-forward wait in the states' own buffers.
// kernelgen/DESIGN.md ("The two-message kernels") has what was measured.
//
// Arguments: state0, state1 (System V: rdi, rsi), blocks0, blocks1 (rdx,
// rcx), the number of blocks (r8). Constant time: no conditional branch
// except the loop over the blocks; memory is addressed only through those
// four pointer registers plus a constant (the message pointers advance by
// the rate per block) and RIP-relative constants.
#include "kernelgen/generators.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/sponge.h"
#include "core/vorn_params.h"
#include "kernelgen/avx512_frames.h"
#include "kernelgen/avx512_round.h"
#include "kernelgen/x86.h"

namespace vorn::gen {
namespace {

using namespace avx512;

constexpr unsigned kMessages = 2;
const Gpr kState[kMessages] = {rdi, rsi};
const Gpr kBlocks[kMessages] = {rdx, rcx};
const Gpr kCount = r8;

// The parity frame of the round before the carried planes (Form::planes).
constexpr unsigned kCarriedFrame = 0;

// The loops carry one register per key: a version that several chi read is
// one value with that many uses inside a round (avx512_round.h), and one
// register across the loop's edge. `keys` lists every read (keysRead), so a
// key may appear more than once.
std::vector<Key> distinctKeys(std::vector<Key> keys) {
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// The value of each distinct key, at one use; the versions are used up.
std::vector<V> carriedValues(Vec &c, const Versions &vs, const std::vector<Key> &keys) {
  std::vector<V> out;
  size_t taken = 0;
  for (const Key &key : distinctKeys(keys)) {
    std::optional<V> value;
    for (const Version &v : vs) {
      if (!(v.key == key)) continue;
      if (value && *value != v.v) fail("two-message kernels: copies of a key differ");
      if (value) c.release(v.v);
      value = v.v;
      ++taken;
    }
    if (!value) fail("two-message kernels: a loop lacks a version it carries");
    out.push_back(*value);
  }
  if (taken != vs.size() || taken != keys.size())
    fail("two-message kernels: a loop ends in other versions than it starts with");
  return out;
}

// The versions for `keys` from one value per distinct key.
Versions versionsOf(Vec &c, const std::vector<V> &values, const std::vector<Key> &keys) {
  const std::vector<Key> distinct = distinctKeys(keys);
  Versions vs;
  for (size_t i = 0; i < distinct.size(); ++i) {
    const long n = std::count(keys.begin(), keys.end(), distinct[i]);
    c.retain(values[i], static_cast<int>(n) - 1);
    for (long copy = 0; copy < n; ++copy) vs.push_back({distinct[i], values[i]});
  }
  return vs;
}

// How a width's two-message rounds carry the state from round to round.
struct Form {
  Shape shape;
  // false: each round's outputs are the versions that the next round's chi
  // read (avx512_round.h), as in the one-message kernels. true: one value
  // per plane, in the frames of outputKeys (where theta's effect needs no
  // lane move); each round begins by moving them into the versions its chi
  // keys read. The two messages' rounds go in turns either way; with one
  // value per plane a state holds three registers between its rounds, not
  // nine.
  bool planes;
};

// Rounds RC[first] .. RC[11] of both messages, in turns, from `vs` (whose
// keys are those the chi keys k read, or one per plane) to the keys `last`;
// each message's last round folds lastFolds(message).
std::array<Versions, kMessages> rounds(Frames &fr, const Form &form, Vec &c,
                                       std::array<Versions, kMessages> vs,
                                       std::vector<ChiKey> k, unsigned first,
                                       const std::vector<Key> &last,
                                       const std::function<Folds(unsigned)> &lastFolds) {
  const Shape &sh = fr.shape();
  for (unsigned i = first; i < vorn::kMaxRounds; ++i) {
    c.comment("round with RC[" + std::to_string(i) + "] = " + hex(vorn::RC[i]) +
              ", both messages");
    const bool isLast = i + 1 == vorn::kMaxRounds;
    std::vector<Key> from;
    if (form.planes) {
      // The parity frame whose chi frames need the fewest lane moves.
      for (const Version &v : vs[0]) from.push_back(v.key);
      unsigned best = ~0u;
      for (unsigned p = 0; p < sh.lanes; ++p) {
        const unsigned moves = movesInto(from, keysRead(sh, chiKeys(sh, p)));
        if (moves < best) {
          best = moves;
          k = chiKeys(sh, p);
        }
      }
    }
    std::vector<ChiKey> next;
    std::vector<Key> out = last;
    if (!isLast && form.planes) {
      out = outputKeys(sh, parityFrame(sh, k));
    } else if (!isLast) {
      next = chiKeys(sh, bestNextFrame(sh, k));
      out = keysRead(sh, next);
    }
    for (unsigned m = 0; m < kMessages; ++m) {
      Folds folds;
      if (isLast) folds = lastFolds(m);
      else folds.rc = vorn::RC[i + 1];
      c.comment("message " + std::to_string(m));
      if (form.planes) vs[m] = movedInto(fr, c, vs[m], keysRead(sh, k), k);
      vs[m] = round(fr, c, vs[m], k, out, folds);
    }
    k = next;
  }
  return vs;
}

// Two messages' EDMC steps: per block, each block XORed into its state's
// rate, a copy of each capacity, six rounds, the copies fed forward, six
// rounds. The carried values (Form) go from block to block in registers;
// the block and the first round's constant go into them with one XOR each.
void emitAbsorb(Frames &fr, const Form &form, const std::string &prefix, unsigned rate) {
  const Shape &sh = fr.shape();
  Module &m = fr.module();
  const unsigned PB = sh.planeBytes();
  // Named, not a structured binding: lambdas below read them, which clang
  // before 16 does not allow of a binding.
  const BlockPlanes bp = blockPlanes(sh, rate);
  [[maybe_unused]] const unsigned fullPlanes = bp.fullPlanes, partLanes = bp.partLanes,
                                  boundary = bp.boundary, msgPlanes = bp.msgPlanes;
  const unsigned first = vorn::kMaxRounds - 6;
  const std::string name = prefix + "_absorb_edmc_r" + std::to_string(rate);
  const std::string tag = ".Lx2r" + std::to_string(rate);

  m.beginFunction(name, "EDMC steps of two states on whole blocks of " +
                            std::to_string(rate) + " bytes each");
  Emitter &e = m.code();
  Vec c(e, sh);
  X64 x(e);
  Masks masks(e);
  fr.keepMoves(c);
  const int kMsg = 1, kCap = 2;
  if (partLanes != 0) {
    masks.from(fr.messageLanes(partLanes), kMsg);
    masks.from(fr.capacityLanes(partLanes), kCap);
  }
  // The keys carried from block to block: the versions of the first round,
  // or one value per plane.
  const auto k = chiKeys(sh, 0);
  const auto keys = form.planes ? outputKeys(sh, kCarriedFrame) : keysRead(sh, k);

  std::array<Versions, kMessages> vs;
  std::vector<V> carried;
  for (unsigned j = 0; j < kMessages; ++j) {
    c.comment("load the planes of state " + std::to_string(j));
    std::vector<V> a(sh.planes);
    for (unsigned z = 0; z < sh.planes; ++z) a[z] = c.load(planeAt(kState[j], sh, z), 1);
    const std::vector<V> one = carriedValues(c, fr.fromPlain(c, a, keys), keys);
    carried.insert(carried.end(), one.begin(), one.end());
  }
  const size_t perState = distinctKeys(keys).size();
  CountedLoop loop(c, e, tag + "_block", tag + "_check");
  carried = loop.begin(carried);
  for (unsigned j = 0; j < kMessages; ++j)
    vs[j] = versionsOf(c, std::vector<V>(carried.begin() + j * perState,
                                         carried.begin() + (j + 1) * perState),
                       keys);

  for (unsigned j = 0; j < kMessages; ++j) {
    c.comment("state " + std::to_string(j) +
              ": the capacity in lane order for the feed-forward, kept in the "
              "state's buffer; the block and the first round's constant into "
              "every version");
    for (unsigned z = boundary; z < sh.planes; ++z) {
      const bool masked = z == boundary && partLanes != 0;
      for (const Version &v : vs[j])
        if (v.key.z == z) {
          c.store(planeAt(kState[j], sh, z), fr.toPlain(c, v, 1, masked ? kCap : 0));
          break;
        }
    }
    // One XOR per distinct key: the copies of a key are one value.
    std::map<Key, int> copies;
    for (const Version &v : vs[j]) ++copies[v.key];
    std::map<unsigned, int> keysOf;
    for (const auto &[key, n] : copies) ++keysOf[key.z];
    std::vector<V> msg(sh.planes, -1);
    for (unsigned z = 0; z < msgPlanes; ++z)
      msg[z] = c.load(Mem::at(kBlocks[j], static_cast<int>(PB * z)), keysOf[z],
                      z == fullPlanes ? kMsg : 0);
    for (const auto &[key, n] : copies) {
      const unsigned z = key.z;
      if (z >= msgPlanes && z != 0) continue;
      V v = -1;
      for (const Version &x : vs[j])
        if (x.key == key) v = x.v;
      for (int extra = 1; extra < n; ++extra) c.release(v);
      if (z < msgPlanes) {
        const V t = fr.fromMemory(c, msg[z], key.rho, key.f, 1);
        v = z == 0 ? c.xor3Mem(v, t, fr.row(vorn::RC[first], key.f, key.rho), n)
                   : c.xor2(v, t, n);
      } else {
        v = c.xorMem(v, fr.row(vorn::RC[first], key.f, key.rho), n);
      }
      for (Version &x : vs[j])
        if (x.key == key) x.v = v;
    }
  }

  // The capacity copies come back from the buffers for the last round of
  // pass one, which folds them.
  vs = rounds(fr, form, c, vs, k, first, keys, [&](unsigned j) {
    Folds f;
    f.rc = vorn::RC[first];
    for (unsigned z = boundary; z < sh.planes; ++z)
      f.planes[z] = {{z, 0, 0}, c.load(planeAt(kState[j], sh, z), 1)};
    return f;
  });
  vs = rounds(fr, form, c, vs, k, first, keys, [](unsigned) { return Folds{}; });
  double block = 0;
  for (const Versions &one : vs)
    for (const Version &v : one) block = std::max(block, c[v.v].ready);
  std::vector<V> next;
  for (unsigned j = 0; j < kMessages; ++j) {
    const std::vector<V> one = carriedValues(c, vs[j], keys);
    next.insert(next.end(), one.begin(), one.end());
  }
  loop.carry(next, "both states' versions");
  for (unsigned j = 0; j < kMessages; ++j) x.add(kBlocks[j], imm(rate));
  loop.check(kCount, 64, "the loop over the blocks");
  carried = loop.after();

  for (unsigned j = 0; j < kMessages; ++j) {
    c.comment("state " + std::to_string(j) + ": the planes back in lane order, stored");
    const std::vector<Key> distinct = distinctKeys(keys);
    std::vector<bool> done(sh.planes, false);
    for (size_t i = 0; i < distinct.size(); ++i) {
      const Key &key = distinct[i];
      const V v = carried[j * perState + i];
      if (done[key.z]) {
        c.release(v);
        continue;
      }
      done[key.z] = true;
      c.store(planeAt(kState[j], sh, key.z),
              fr.toMemory(c, v, 64 - key.rho % 64, key.f, 1));
    }
  }
  c.zeroUpper();
  x.ret();
  m.endFunction(name);
  char note[64];
  std::snprintf(note, sizeof note, "%.0f", block);
  m.note(name + ": one block pair's critical path about " + note + " cycles; " +
         std::to_string(c.peak()) + " vector registers");
}

void emitModule(Module &m, const Form &form, const std::string &prefix) {
  Frames fr(m, form.shape);
  for (int digestBits : sponge::kDigestBits)
    emitAbsorb(fr, form, prefix, sponge::rateBytes(form.shape.stateBytes, digestBits));
}

}  // namespace

// Measured on AMD Zen 5 against two calls of the one-message kernels (in
// turns, bench/README.md): the forms and register layouts below are the
// fastest of those tried for each width.
void emitVorn1280Avx512X2(Module &m) {
  emitModule(m, {shapeOf<vorn::Vorn1280Geometry>("vorn1280_avx512", "ymm", 3, false, false), false},
             "vorn1280_avx512_x2");
}

void emitVorn1536Avx512X2(Module &m) {
  // The one-message kernel's register layout (lanes x and x + 4 in one
  // 128-bit block), theta's effect by moves first: here no move is left
  // after the parity, only its rotations.
  emitModule(m, {shapeOf<vorn::Vorn1536Geometry>("vorn1536_avx512", "zmm", 5, true, false, {0, 4, 2, 6, 1, 5, 3, 7}), true},
             "vorn1536_avx512_x2");
}

}  // namespace vorn::gen
