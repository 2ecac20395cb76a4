// The AVX-512 kernels of vorn_gen for one message: Vorn-1280 with one ymm
// register per 4-lane plane (AVX-512VL), Vorn-1536 with one zmm register per
// 8-lane plane. Per width one module with the 12- and 6-round permutations,
// the N-round permutation and an absorbing kernel per rate, each built from
// the round of avx512_round.h on the frames of avx512_frames.h.
//
// Constant time: the kernels contain no conditional branch except the loop
// over the blocks (or rounds), and address memory only through an argument
// register plus a constant, RIP-relative constants and the loop's pointer.
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/sponge.h"
#include "core/vorn_params.h"
#include "kernelgen/generators.h"
#include "kernelgen/avx512_frames.h"
#include "kernelgen/avx512_round.h"
#include "kernelgen/x86.h"

namespace vorn::gen {
namespace {

using namespace avx512;

// ====================================================== loops of versions

// The values of the versions in the order of `keys` (copies of one key are
// alike); the versions are used up.
std::vector<V> inKeyOrder(Versions vs, const std::vector<Key> &keys) {
  std::vector<V> out;
  for (const Key &key : keys)
    for (size_t i = 0; i < vs.size(); ++i)
      if (vs[i].key == key) {
        out.push_back(vs[i].v);
        vs.erase(vs.begin() + static_cast<long>(i));
        break;
      }
  if (out.size() != keys.size() || !vs.empty())
    fail("AVX-512 kernels: a loop ends in other versions than it starts with");
  return out;
}

// The versions for `keys`, one value each in key order.
Versions withKeys(const std::vector<Key> &keys, const std::vector<V> &values) {
  Versions vs;
  for (size_t i = 0; i < keys.size(); ++i) vs.push_back({keys[i], values[i]});
  return vs;
}

// A loop that carries the versions for `keys`, each in a register of its
// own, from pass to pass.
struct VersionLoop {
  CountedLoop loop;
  std::vector<Key> keys;

  Versions begin(const Versions &vs) {
    return withKeys(keys, loop.begin(inKeyOrder(vs, keys)));
  }
  void carry(const Versions &vs) { loop.carry(inKeyOrder(vs, keys), "the versions"); }
  Versions after() { return withKeys(keys, loop.after()); }
};

// ================================================================ kernels

std::vector<V> loadPlanes(Vec &c, const Shape &sh, const std::vector<int> &uses) {
  c.comment("load the planes");
  std::vector<V> a(sh.planes);
  for (unsigned y = 0; y < sh.planes; ++y) a[y] = c.load(planeAt(rdi, sh, y), uses[y]);
  return a;
}

// The versions back in lane order, stored; every version is used up.
void storeVersions(Frames &fr, Vec &c, const Versions &vs) {
  const Shape &sh = fr.shape();
  c.comment("the planes back in lane order, stored");
  std::vector<bool> done(sh.planes, false);
  for (const Version &x : vs) {
    if (done[x.key.z]) continue;
    done[x.key.z] = true;
    c.retain(x.v, 1);
    c.store(planeAt(rdi, sh, x.key.z),
            fr.toMemory(c, x.v, 64 - x.key.rho % 64, x.key.f, 1));
  }
  for (const Version &x : vs) c.release(x.v);
}

std::vector<Key> plainKeys(const Shape &sh) {
  std::vector<Key> keys;
  for (unsigned z = 0; z < sh.planes; ++z) keys.push_back({z, 0, 0});
  return keys;
}

// With Shape::planeOutputs: the parity frame of the first of n rounds that
// needs the fewest lane moves from the versions `from` into its chi's
// versions, plus, when `back` is given, from the last round's outputs into
// the keys `back`.
unsigned firstFrame(const Shape &sh, const std::vector<Key> &from, unsigned n,
                    const std::vector<Key> *back) {
  unsigned best = 0, bestCost = ~0u;
  for (unsigned p = 0; p < sh.lanes; ++p) {
    const auto k = chiKeys(sh, p);
    unsigned cost = movesInto(from.empty() ? outputKeysAfter(sh, k, n) : from, keysRead(sh, k));
    if (back) cost += movesInto(outputKeysAfter(sh, k, n), *back);
    if (cost < bestCost) {
      best = p;
      bestCost = cost;
    }
  }
  return best;
}

std::string cycles(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

// Whole permutation: the planes loaded, the first round's constant added,
// the versions of the first round made, every round, back in lane order.
void emitPermutation(Frames &fr, unsigned first) {
  const Shape &sh = fr.shape();
  Module &m = fr.module();
  const std::string name =
      sh.prefix + "_permute" + std::to_string(vorn::kMaxRounds - first);
  m.beginFunction(name, std::to_string(vorn::kMaxRounds - first) + " rounds, RC[" +
                            std::to_string(first) + "] .. RC[11]");
  Vec c(m.code(), sh);
  X64 x(m.code());
  fr.keepMoves(c);
  const std::vector<Key> plain = plainKeys(sh);
  auto k = chiKeys(sh, sh.planeOutputs
                           ? firstFrame(sh, plain, vorn::kMaxRounds - first, &plain)
                           : 0);
  const auto keys = keysRead(sh, k);
  std::vector<int> uses(sh.planes, 0);
  for (const Key &key : keys) uses[key.z] = 1;
  auto a = loadPlanes(c, sh, uses);
  c.comment("iota of the first round");
  a[0] = c.xorMem(a[0], fr.row(vorn::RC[first], 0, 0), 1);
  Versions vs = fr.fromPlain(c, a, moveOrder(sh, keys, k));
  std::vector<double> perRound;
  vs = rounds(fr, c, vs, k, first,
              sh.planeOutputs ? std::vector<Key>{} : plain, {}, &perRound);
  c.comment("the planes back in lane order, stored");
  for (const Version &v : vs)
    c.store(planeAt(rdi, sh, v.key.z),
            fr.toMemory(c, v.v, 64 - v.key.rho % 64, v.key.f, 1));
  c.zeroUpper();
  x.ret();
  m.endFunction(name);
  std::sort(perRound.begin(), perRound.end());
  m.note(name + ": modelled critical path (Zen 5) of a middle round about " +
         cycles(perRound[perRound.size() / 2]) + " cycles; " +
         std::to_string(c.peak()) + " vector registers");
}

// n = min(low 32 bits of the count in rsi, 12) into rax, and rdx = the row
// of RC[12 - n] in `table` (rows of one plane each).
void roundCount(X64 &x, const Shape &sh, const std::string &table) {
  x.comment("n = min(low 32 bits of the count, 12); rdx = the row of RC[12 - n]");
  x.mov32(rax, rsi);
  x.mov32(rcx, vorn::kMaxRounds);
  x.cmp32(rax, rcx);
  x.cmovAbove32(rax, rcx);
  x.lea(rdx, Mem::rip(table + "+" + std::to_string(vorn::kMaxRounds * sh.planeBytes())));
  x.mov32(rcx, rax);
  x.shl(rcx, static_cast<unsigned>(__builtin_ctz(sh.planeBytes())));
  x.sub(rdx, rcx);
}

// N rounds with moved outputs: the loop carries the versions that the chi
// of parity frame 0 read, every round moves its outputs back into them, and
// the next round's row (a row of zeros after RC[11]) goes into the early
// term of plane 0. The first round's row goes into plane 0 in lane order,
// before the versions are made: the table has a second set of rows, in lane
// order, after the first.
void emitRoundLoopOfOutputs(Frames &fr) {
  const Shape &sh = fr.shape();
  Module &m = fr.module();
  const std::string name = sh.prefix + "_permute_n";
  const auto k = chiKeys(sh, 0);
  const auto keys = keysRead(sh, k);
  const auto made = outputKeys(sh, parityFrame(sh, k));
  const std::string table = fr.rowTable(made[0].f, true);
  m.beginFunction(name, "the last min(n, 12) rounds");
  Emitter &e = m.code();
  Vec c(e, sh);
  X64 x(e);
  fr.keepMoves(c);
  roundCount(x, sh, table);
  auto a = loadPlanes(c, sh, std::vector<int>(sh.planes, 1));
  c.comment("iota of the first round: the row in lane order (zeros when n = 0)");
  a[0] = c.xorMem(a[0], Mem::at(rdx, static_cast<int>((vorn::kMaxRounds + 1) * sh.planeBytes())), 1);
  VersionLoop loop{CountedLoop(c, e, ".Lround_loop", ".Lround_check"), keys};
  Versions vs = loop.begin(fr.fromPlain(c, a, moveOrder(sh, keys, k)));
  Folds folds;
  folds.rcRow = Mem::at(rdx, static_cast<int>(sh.planeBytes()));
  loop.carry(round(fr, c, vs, k, keys, folds, k));
  x.add(rdx, imm(sh.planeBytes()));
  loop.loop.check(rax, 32, "the loop over the rounds");
  storeVersions(fr, c, loop.after());
  c.zeroUpper();
  x.ret();
  m.endFunction(name);
}

// N rounds: n = min(low 32 bits of the count, 12), then a loop of n rounds
// whose constant rows are read through the loop's pointer, RC[12 - n] first.
// Every round starts and ends with the planes in lane order.
void emitRoundLoop(Frames &fr) {
  const Shape &sh = fr.shape();
  if (sh.planeOutputs) return emitRoundLoopOfOutputs(fr);
  Module &m = fr.module();
  const std::string name = sh.prefix + "_permute_n";
  const std::string table = fr.rowTable();
  m.beginFunction(name, "the last min(n, 12) rounds");
  Emitter &e = m.code();
  Vec c(e, sh);
  X64 x(e);
  fr.keepMoves(c);
  std::vector<ChiKey> k(sh.planes, ChiKey{0, 0});
  const auto keys = keysRead(sh, k);
  roundCount(x, sh, table);
  std::vector<int> uses(sh.planes, 0);
  for (const Key &key : keys) ++uses[key.z];
  auto a = loadPlanes(c, sh, std::vector<int>(sh.planes, 1));
  for (unsigned z = 0; z < sh.planes; ++z) a[z] = fr.fromMemory(c, a[z], 0, 0, uses[z]);
  Versions vs;
  for (const Key &key : keys) vs.push_back({key, a[key.z]});
  VersionLoop loop{CountedLoop(c, e, ".Lround_loop", ".Lround_check"), keys};
  vs = loop.begin(vs);
  c.comment("iota: the row at the loop's pointer");
  for (Version &v : vs)
    if (v.key.z == 0) v.v = c.xorMem(v.v, Mem::at(rdx, 0), 1);
  loop.carry(round(fr, c, vs, k, keys, {}));
  x.add(rdx, imm(sh.planeBytes()));
  loop.loop.check(rax, 32, "the loop over the rounds");
  vs = loop.after();
  std::vector<bool> done(sh.planes, false);
  for (const Version &v : vs) {
    if (!done[v.key.z]) c.store(planeAt(rdi, sh, v.key.z), fr.toMemory(c, v.v, 0, 0, 1));
    else c.release(v.v);
    done[v.key.z] = true;
  }
  c.zeroUpper();
  x.ret();
  m.endFunction(name);
}

// Fused absorbing with moved outputs: the loop carries the outputs of the
// block's last round (in the frames the rounds leave them in, the first
// round's parity frame chosen so that they need the fewest lane moves into
// its versions). For each block the block and the first round's constant go
// into them, a copy of the capacity is kept in their frames, and they are
// moved into the first round's versions; the copy is fed forward into the
// early terms of the sixth round.
void emitAbsorbOfOutputs(Frames &fr, unsigned rate) {
  const Shape &sh = fr.shape();
  Module &m = fr.module();
  const unsigned PB = sh.planeBytes();
  // Named, not a structured binding: lambdas below read them, which clang
  // before 16 does not allow of a binding.
  const BlockPlanes bp = blockPlanes(sh, rate);
  [[maybe_unused]] const unsigned fullPlanes = bp.fullPlanes, partLanes = bp.partLanes,
                                  boundary = bp.boundary, msgPlanes = bp.msgPlanes;
  const unsigned first = vorn::kMaxRounds - 6;
  const std::string name = sh.prefix + "_absorb_edmc_r" + std::to_string(rate);
  const std::string tag = ".Lr" + std::to_string(rate);
  const unsigned n = 2 * (vorn::kMaxRounds - first);
  // The first round's parity frame: the fewest operations at the top of the
  // loop, where the carried outputs (frames `made`) take the block (a lane
  // move for each message plane not in frame 0), give the capacity copies
  // for the feed-forward into the sixth round's outputs (frames `half`: none
  // for a whole plane that a version already holds in that frame, one
  // masked move otherwise) and are moved into the first round's versions.
  auto top = [&](unsigned p) {
    const auto k = chiKeys(sh, p);
    const auto reads = keysRead(sh, k);
    const auto made = outputKeysAfter(sh, k, n), half = outputKeysAfter(sh, k, n / 2);
    unsigned cost = movesInto(made, reads);
    for (unsigned z = 0; z < msgPlanes; ++z) cost += made[z].f != 0;
    for (unsigned z = boundary; z < sh.planes; ++z)
      cost += (z == boundary && partLanes != 0) ||
              std::find(reads.begin(), reads.end(), half[z]) == reads.end();
    return cost;
  };
  unsigned p0 = 0;
  for (unsigned p = 1; p < sh.lanes; ++p)
    if (top(p) < top(p0)) p0 = p;
  const auto k0 = chiKeys(sh, p0);
  const auto reads = keysRead(sh, k0);
  const auto made = outputKeysAfter(sh, k0, n), half = outputKeysAfter(sh, k0, n / 2);

  m.beginFunction(name, "EDMC steps on whole blocks of " + std::to_string(rate) +
                            " bytes");
  Emitter &e = m.code();
  Vec c(e, sh);
  X64 x(e);
  fr.keepMoves(c);
  Masks masks(e);
  const int kMsg = 1, kCap = 2;
  if (partLanes != 0) {
    masks.from(fr.messageLanes(partLanes), kMsg);
    // The capacity lanes of the boundary plane in the frame of the sixth
    // round's output: element j holds lane j + f.
    const unsigned f = half[boundary].f;
    unsigned capacity = 0;
    for (unsigned j = 0; j < sh.lanes; ++j)
      if ((j + f) % sh.lanes >= partLanes) capacity |= 1u << j;
    masks.from(fr.maskWord("lanesfrom" + std::to_string(partLanes) + "_f" + std::to_string(f),
                           sh.positions(capacity),
                           "lanes " + std::to_string(partLanes) + " and up in frame " +
                               std::to_string(f)),
               kCap);
  }
  auto a = loadPlanes(c, sh, std::vector<int>(sh.planes, 1));
  std::vector<V> planes;
  for (const Key &key : made) planes.push_back(fr.fromMemory(c, a[key.z], 0, key.f, 1));
  CountedLoop loop(c, e, tag + "_block", tag + "_check");
  planes = loop.begin(planes);

  c.comment("the capacity for the feed-forward, in the frames of the sixth round's outputs");
  Folds mid;
  mid.rc = vorn::RC[first];
  std::vector<unsigned> fromVersion;  // whole capacity planes a version holds
  for (unsigned z = boundary; z < sh.planes; ++z) {
    const bool masked = z == boundary && partLanes != 0;
    if (!masked && std::find(reads.begin(), reads.end(), half[z]) != reads.end()) {
      fromVersion.push_back(z);
      continue;
    }
    c.retain(planes[z], 1);
    mid.planes[z] = {half[z], fr.transform(c, planes[z], 0,
                                           mod(long(half[z].f) - made[z].f, sh.lanes), 1,
                                           masked ? kCap : 0)};
  }
  c.comment("the block and the first round's constant");
  for (unsigned z = 0; z < msgPlanes; ++z) {
    const bool part = z == fullPlanes;
    V t = c.load(Mem::at(rsi, static_cast<int>(PB * z)), 1, part ? kMsg : 0);
    t = fr.fromMemory(c, t, 0, made[z].f, 1);
    if (z == 0) t = c.xorMem(t, fr.row(vorn::RC[first], made[z].f, 0), 1);
    planes[z] = c.xor2(planes[z], t, 1);
  }
  Versions vs = movedInto(fr, c, withKeys(made, planes), reads, k0);
  for (unsigned z : fromVersion)
    for (const Version &v : vs)
      if (v.key == half[z]) {
        c.retain(v.v, 1);
        mid.planes[z] = v;
        break;
      }

  std::vector<double> perRound;
  auto k = k0;
  vs = rounds(fr, c, vs, k, first, std::nullopt, mid, &perRound);
  vs = rounds(fr, c, vs, k, first, std::vector<Key>{}, {}, &perRound);
  double block = 0;
  for (const Version &v : vs) block = std::max(block, c[v.v].ready);
  loop.carry(inKeyOrder(vs, made), "the outputs");
  x.add(rsi, imm(rate));
  loop.check(rdx, 64, "the loop over the blocks");
  planes = loop.after();
  c.comment("the planes back in lane order, stored");
  for (unsigned z = 0; z < sh.planes; ++z)
    c.store(planeAt(rdi, sh, z), fr.toMemory(c, planes[z], 0, made[z].f, 1));
  c.zeroUpper();
  x.ret();
  m.endFunction(name);
  m.note(name + ": one block's modelled critical path (Zen 5) about " + cycles(block) +
         " cycles; " + std::to_string(c.peak()) + " vector registers");
}

// Fused absorbing: for each block, the block XORed into the rate, a copy of
// the capacity, six rounds, the copy fed forward, six rounds. The versions of
// the first round are carried from block to block, so that the message and
// the constant of the first round go into them with one XOR each.
void emitAbsorb(Frames &fr, unsigned rate) {
  const Shape &sh = fr.shape();
  if (sh.planeOutputs) return emitAbsorbOfOutputs(fr, rate);
  Module &m = fr.module();
  const unsigned PB = sh.planeBytes();
  // Named, not a structured binding: lambdas below read them, which clang
  // before 16 does not allow of a binding.
  const BlockPlanes bp = blockPlanes(sh, rate);
  [[maybe_unused]] const unsigned fullPlanes = bp.fullPlanes, partLanes = bp.partLanes,
                                  boundary = bp.boundary, msgPlanes = bp.msgPlanes;
  const unsigned first = vorn::kMaxRounds - 6;
  const std::string name = sh.prefix + "_absorb_edmc_r" + std::to_string(rate);
  const std::string tag = ".Lr" + std::to_string(rate);

  m.beginFunction(name, "EDMC steps on whole blocks of " + std::to_string(rate) +
                            " bytes");
  Emitter &e = m.code();
  Vec c(e, sh);
  X64 x(e);
  fr.keepMoves(c);
  Masks masks(e);
  const int kMsg = 1, kCap = 2;
  if (partLanes != 0) {
    masks.from(fr.messageLanes(partLanes), kMsg);
    masks.from(fr.capacityLanes(partLanes), kCap);
  }
  auto k = chiKeys(sh, 0);
  const auto keys = keysRead(sh, k);
  std::vector<int> uses(sh.planes, 0);
  for (const Key &key : keys) uses[key.z] = 1;
  auto a = loadPlanes(c, sh, uses);
  VersionLoop loop{CountedLoop(c, e, tag + "_block", tag + "_check"), keys};
  Versions vs = loop.begin(fr.fromPlain(c, a, keys));

  c.comment("the capacity, in lane order, for the feed-forward");
  Folds ff;
  for (unsigned z = boundary; z < sh.planes; ++z) {
    const bool masked = z == boundary && partLanes != 0;
    for (const Version &v : vs)
      if (v.key.z == z) {
        ff.planes[z] = {{z, 0, 0}, fr.toPlain(c, v, 1, masked ? kCap : 0)};
        break;
      }
  }
  c.comment("the block and the first round's constant into every version");
  std::vector<V> msg(sh.planes, -1);
  std::map<Key, int> copies;
  for (const Version &v : vs) ++copies[v.key];
  std::map<unsigned, int> keysOf;
  for (const auto &[key, n] : copies) ++keysOf[key.z];
  for (unsigned z = 0; z < msgPlanes; ++z) {
    const bool part = z == fullPlanes;
    msg[z] = c.load(Mem::at(rsi, static_cast<int>(PB * z)), keysOf[z], part ? kMsg : 0);
  }
  std::map<Key, V> add;
  for (const auto &[key, n] : copies) {
    const unsigned z = key.z;
    if (z >= msgPlanes && z != 0) continue;
    std::optional<V> t;
    if (z < msgPlanes) t = fr.fromMemory(c, msg[z], key.rho, key.f, z == 0 ? 1 : n);
    if (z == 0) t = c.xorMem(*t, fr.row(vorn::RC[first], key.f, key.rho), n);
    add[key] = *t;
  }
  for (Version &v : vs)
    if (add.count(v.key)) v.v = c.xor2(v.v, add.at(v.key), 1);

  std::vector<double> perRound;
  Folds mid = ff;
  mid.rc = vorn::RC[first];
  // Pass one ends in the keys of the first round of pass two: the same as
  // the block's first round.
  vs = rounds(fr, c, vs, k, first, keys, mid, &perRound);
  vs = rounds(fr, c, vs, k, first, keys, {}, &perRound);
  double block = 0;
  for (const Version &v : vs) block = std::max(block, c[v.v].ready);
  loop.carry(vs);
  x.add(rsi, imm(rate));
  loop.loop.check(rdx, 64, "the loop over the blocks");
  storeVersions(fr, c, loop.after());
  c.zeroUpper();
  x.ret();
  m.endFunction(name);
  m.note(name + ": one block's modelled critical path (Zen 5) about " + cycles(block) +
         " cycles; " + std::to_string(c.peak()) + " vector registers");
}

void emitModule(Module &m, const Shape &sh) {
  Frames fr(m, sh);
  emitPermutation(fr, 0);
  emitPermutation(fr, vorn::kMaxRounds - 6);
  emitRoundLoop(fr);
  for (int digestBits : sponge::kDigestBits)
    emitAbsorb(fr, sponge::rateBytes(sh.stateBytes, digestBits));
}

}  // namespace

void emitVorn1280Avx512(Module &m) {
  emitModule(m, shapeOf<vorn::Vorn1280Geometry>("vorn1280_avx512", "ymm", 3, false, false));
}

void emitVorn1536Avx512(Module &m) {
  // Per-plane chi keys, one output per plane moved into the versions.
  emitModule(m, shapeOf<vorn::Vorn1536Geometry>("vorn1536_avx512", "zmm", 5, true, true));
}

}  // namespace vorn::gen
