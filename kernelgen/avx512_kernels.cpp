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

Mem planeAt(Gpr base, const Shape &sh, unsigned y) {
  return Mem::at(base, static_cast<int>(sh.planeBytes() * y));
}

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
  const auto k = chiKeys(sh, 0);
  const auto keys = keysRead(sh, k);
  std::vector<int> uses(sh.planes, 0);
  for (const Key &key : keys) uses[key.z] = 1;
  auto a = loadPlanes(c, sh, uses);
  c.comment("iota of the first round");
  a[0] = c.xorMem(a[0], fr.row(vorn::RC[first], 0, 0), 1);
  Versions vs = fr.fromPlain(c, a, keys);
  std::vector<double> perRound;
  vs = rounds(fr, c, vs, k, first, plainKeys(sh), {}, &perRound);
  for (const Version &v : vs) c.store(planeAt(rdi, sh, v.key.z), fr.toMemory(c, v.v, 0, 0, 1));
  c.zeroUpper();
  x.ret();
  m.endFunction(name);
  std::sort(perRound.begin(), perRound.end());
  m.note(name + ": critical path of a middle round about " +
         cycles(perRound[perRound.size() / 2]) + " cycles; " +
         std::to_string(c.peak()) + " vector registers");
}

// N rounds: n = min(low 32 bits of the count, 12), then a loop of n rounds
// whose constant rows are read through the loop's pointer, RC[12 - n] first.
// Every round starts and ends with the planes in lane order.
void emitRoundLoop(Frames &fr) {
  const Shape &sh = fr.shape();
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
  x.comment("n = min(low 32 bits of the count, 12); rdx = the row of RC[12 - n]");
  x.mov32(rax, rsi);
  x.mov32(rcx, vorn::kMaxRounds);
  x.cmp32(rax, rcx);
  x.cmovAbove32(rax, rcx);
  x.lea(rdx, Mem::rip(table + "+" + std::to_string(vorn::kMaxRounds * sh.planeBytes())));
  x.mov32(rcx, rax);
  x.shl(rcx, static_cast<unsigned>(__builtin_ctz(sh.planeBytes())));
  x.sub(rdx, rcx);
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

// Fused absorbing: for each block, the block XORed into the rate, a copy of
// the capacity, six rounds, the copy fed forward, six rounds. The versions of
// the first round are carried from block to block, so that the message and
// the constant of the first round go into them with one XOR each.
void emitAbsorb(Frames &fr, unsigned rate) {
  const Shape &sh = fr.shape();
  Module &m = fr.module();
  const unsigned PB = sh.planeBytes();
  if (rate % 8 != 0 || rate >= sh.stateBytes || rate < 8)
    fail("AVX-512 kernels: a rate must be whole lanes inside the state");
  const unsigned fullPlanes = rate / PB, partLanes = rate % PB / 8;
  const unsigned boundary = fullPlanes;  // the first plane with capacity lanes
  const unsigned msgPlanes = fullPlanes + (partLanes != 0);
  const unsigned first = vorn::kMaxRounds - 6;
  const std::string name = sh.prefix + "_absorb_edmc_r" + std::to_string(rate);
  const std::string tag = ".Lr" + std::to_string(rate);

  m.beginFunction(name, "EDMC steps on whole blocks of " + std::to_string(rate) +
                            " bytes");
  Emitter &e = m.code();
  Vec c(e, sh);
  X64 x(e);
  Masks masks(e);
  fr.keepMoves(c);
  const int kMsg = 1, kCap = 2;
  if (partLanes != 0) {
    const unsigned msgMask = (1u << partLanes) - 1;
    masks.from(fr.maskWord("lanes" + std::to_string(partLanes), msgMask,
                           "the first " + std::to_string(partLanes) + " lanes"),
               kMsg);
    masks.from(fr.maskWord("lanesfrom" + std::to_string(partLanes),
                           sh.positions(sh.mask() & ~msgMask),
                           "lanes " + std::to_string(partLanes) + " and up"),
               kCap);
  }
  const auto k = chiKeys(sh, 0);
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
        ff.plain[z] = fr.toPlain(c, v, 1, masked ? kCap : 0);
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
  m.note(name + ": one block's critical path about " + cycles(block) +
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
  // Lanes x and x + 4 share a 128-bit block, even lanes in the low half:
  // moves by 4 swap within blocks (vpshufd), by 2 and 6 stay in the halves.
  emitModule(m, shapeOf<vorn::Vorn1536Geometry>("vorn1536_avx512", "zmm", 5, true, true,
                                                {0, 4, 2, 6, 1, 5, 3, 7}));
}

}  // namespace vorn::gen
