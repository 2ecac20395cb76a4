/*
 * Works out lane frames for the kernel generator and emits the constants and lane moves that take
 * planes from one frame to another. The chi keys of a round decide which plane versions it reads;
 * fromPlain builds these from loaded planes by way of fromMemory, while transform and toMemory
 * move values later on. When the shape has a register layout, all three rotate first and leave the
 * move to permuteLanes, which picks the instruction. Constants are emitted on first use, and the
 * names in made_ keep one Frames object from defining a constant twice.
 */
#include "kernelgen/avx512_frames.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/vorn_params.h"

namespace vorn::gen::avx512 {

unsigned mod(long v, unsigned m) {
  // C++ remainders take the sign of v, so a negative one is lifted by m: v = -3, m = 8 gives r =
  // -3 and returns 5.
  const long r = v % static_cast<long>(m);
  return static_cast<unsigned>(r < 0 ? r + m : r);
}

BlockPlanes blockPlanes(const Shape &sh, unsigned rate) {
  if (rate % 8 != 0 || rate >= sh.stateBytes || rate < 8)
    fail("AVX-512 kernels: a rate must be whole lanes inside the state");
  // With 64-byte planes, a rate of 136 gives two full planes and one lane of plane 2, so msgPlanes
  // is 3; a rate of 128 ends on a plane edge, leaving partLanes 0 and msgPlanes 2.
  const unsigned fullPlanes = rate / sh.planeBytes(), partLanes = rate % sh.planeBytes() / 8;
  return {fullPlanes, partLanes, fullPlanes, fullPlanes + (partLanes != 0)};
}

// The versions that a round with these chi keys reads: plane z for every chi
// y with z in {y, y+1, y+2}, one entry per read.
std::vector<Key> keysRead(const Shape &sh, const std::vector<ChiKey> &k) {
  std::vector<Key> keys;
  for (unsigned y = 0; y < sh.planes; ++y)
    for (unsigned d = 0; d < 3; ++d)
      keys.push_back({(y + d) % sh.planes, k[y].f, k[y].rho});
  // Sorting puts equal keys side by side but keeps the duplicates, because fromPlain takes the
  // number of copies as the number of uses.
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The chi keys of a round whose parity is taken in frame p.
std::vector<ChiKey> chiKeys(const Shape &sh, unsigned p) {
  std::vector<ChiKey> k(sh.planes);
  // In the per-plane layout these frames cancel the shifts s[y] in parityFrame, which then finds p
  // again with no moves at all.
  for (unsigned y = 0; y < sh.planes; ++y)
    k[y] = sh.perPlaneChi ? ChiKey{mod(p + sh.s[y], sh.lanes), 0} : ChiKey{p, 0};
  return k;
}

Mem Frames::row(uint64_t value, unsigned f, unsigned rho) {
  const unsigned lane = mod(-static_cast<long>(f), sh_.lanes);
  const uint64_t word = vorn::rotl(value, rho % 64);
  // The name is also the lookup key in made_, so it has to carry everything that changes the row's
  // contents.
  const std::string name =
      "RC_" + hex(value).substr(2) + "_l" + std::to_string(lane) + "_r" + std::to_string(rho % 64);
  if (!made_.count(name)) {
    made_.insert(name);
    std::vector<uint64_t> lanes(sh_.lanes, 0);
    // Element j of frame f is lane j + f, so lane 0 is element -f: f = 3 with eight lanes gives
    // element 5. pos() then turns the element into its place in the register.
    lanes[sh_.pos(lane)] = word;
    m_.quads(name, lanes,
             "round constant " + hex(value) + " rotated left by " +
                 std::to_string(rho % 64) + " in lane " + std::to_string(lane));
  }
  return Mem::rip(name);
}

Mem Frames::maskWord(const std::string &name, unsigned bits, const std::string &note) {
  // The lookup is by name alone: a second call with the same name returns the first word, whatever
  // its bits.
  if (!made_.count(name)) {
    made_.insert(name);
    m_.word(name, static_cast<uint16_t>(bits), note);
  }
  return Mem::rip(name);
}

Mem Frames::messageLanes(unsigned n) {
  return maskWord("lanes" + std::to_string(n), (1u << n) - 1,
                  "the first " + std::to_string(n) + " lanes");
}

Mem Frames::capacityLanes(unsigned n) {
  // For n = 3 and eight lanes the elements are 0xF8; in the interleaved layout 0, 4, 2, 6, 1, 5,
  // 3, 7 they sit at positions 6, 1, 5, 3 and 7, which makes the mask 0xEA.
  return maskWord("lanesfrom" + std::to_string(n), sh_.positions(sh_.mask() & ~((1u << n) - 1)),
                  "lanes " + std::to_string(n) + " and up");
}

std::string Frames::rowTable(unsigned f, bool zeroRow) {
  std::string name = "RCrows";
  if (f != 0 || zeroRow) name += "_f" + std::to_string(f) + (zeroRow ? "_z" : "");
  if (!made_.count(name)) {
    made_.insert(name);
    // With zeroRow: thirteen rows in frame f, then the same in lane order.
    const unsigned rows = vorn::kMaxRounds + (zeroRow ? 1 : 0);
    std::vector<uint64_t> lanes((zeroRow ? 2 : 1) * rows * sh_.lanes, 0);
    // The loop stops before the extra row, so the last row of each half keeps its initial zeros.
    for (unsigned k = 0; k < vorn::kMaxRounds; ++k) {
      lanes[k * sh_.lanes + sh_.pos(mod(-static_cast<long>(f), sh_.lanes))] = vorn::RC[k];
      if (zeroRow) lanes[(rows + k) * sh_.lanes] = vorn::RC[k];
    }
    m_.quads(name, lanes,
             zeroRow ? "RC[0] .. RC[11] and a row of zeros, in lane 0 of frame " +
                           std::to_string(f) + ", then the same in lane order"
                     : "RC[0] .. RC[11], one row each, in lane 0");
  }
  return name;
}

unsigned parityFrame(const Shape &sh, const std::vector<ChiKey> &k) {
  unsigned best = 0, bestMoves = ~0u;
  for (unsigned p = 0; p < sh.lanes; ++p) {
    unsigned moves = 0;
    for (unsigned y = 0; y < sh.planes; ++y)
      moves += mod(long(p) + sh.s[y] - k[y].f, sh.lanes) != 0;
    // The strict comparison settles ties in favour of the lowest frame.
    if (moves < bestMoves) {
      best = p;
      bestMoves = moves;
    }
  }
  return best;
}

V Frames::transform(Vec &c, V v, unsigned rot, unsigned move, int uses, int k) {
  const unsigned L = sh_.lanes;
  move %= L;
  if (sh_.order.empty() || move == 0) return c.transform(v, rot, move, uses, k);
  // The rotated value is read once, by the permutation, hence one use; the mask k belongs to the
  // final instruction alone.
  if (rot % 64 != 0) v = c.transform(v, rot, 0, 1);
  return permuteLanes(c, v, sh_.moveSources(move), uses, k, true);
}

V Frames::fromMemory(Vec &c, V v, unsigned rot, unsigned f, int uses, int k) {
  const unsigned L = sh_.lanes;
  if (sh_.order.empty()) return c.transform(v, rot, f, uses, k);
  if (rot % 64 != 0) v = c.transform(v, rot, 0, 1);
  std::vector<unsigned> src(L);
  // Position p must end up with element elementAt(p) of frame f, which memory keeps at that
  // element plus f. In the interleaved layout with f = 1, position 1 holds element 4 and so takes
  // lane 5.
  for (unsigned p = 0; p < L; ++p) src[p] = (sh_.elementAt(p) + f) % L;
  return permuteLanes(c, v, src, uses, k, false);
}

V Frames::toMemory(Vec &c, V v, unsigned rot, unsigned f, int uses) {
  const unsigned L = sh_.lanes;
  if (sh_.order.empty()) return c.transform(v, rot, L - f % L, uses);
  if (rot % 64 != 0) v = c.transform(v, rot, 0, 1);
  std::vector<unsigned> src(L);
  // The inverse of fromMemory: lane n is element n - f of the frame, found at that element's
  // register position.
  for (unsigned n = 0; n < L; ++n) src[n] = sh_.pos((n + L - f % L) % L);
  return permuteLanes(c, v, src, uses, 0, false);
}

namespace {

// The cheapest instruction for a lane permutation (lane j takes lane src[j]).
enum class Permutation { none, pairs, halves, indexed };
Permutation classify(const std::vector<unsigned> &src) {
  bool same = true, pairs = true, halves = src.size() == 8;
  for (unsigned p = 0; p < src.size(); ++p) {
    same = same && src[p] == p;
    pairs = pairs && src[p] == (p ^ 1);
    // Both 256-bit halves must keep their own lanes and follow the same pattern, since one
    // immediate steers both.
    halves = halves && src[p] / 4 == p / 4 && src[p] % 4 == src[p % 4] % 4;
  }
  return same ? Permutation::none
              : pairs ? Permutation::pairs
                      : halves ? Permutation::halves : Permutation::indexed;
}

}  // namespace

V Frames::permuteLanes(Vec &c, V v, const std::vector<unsigned> &src, int uses, int k,
                        bool keep) {
  const Permutation how = classify(src);
  if (how == Permutation::none) return c.transform(v, 0, 0, uses, k);
  // vpshufd masks 32-bit elements: a masked swap goes by vpermq.
  if (how == Permutation::pairs && k == 0) return c.swapPairs(v, uses);
  if (how != Permutation::indexed) {
    unsigned sel = 0;
    // Two bits per lane, from the first four sources only, as the upper half repeats them. A move
    // by 2 in the interleaved layout has sources 2, 3, 1, 0 and gives 0x1E; a masked pair swap
    // gives 0xB1.
    for (unsigned j = 0; j < 4; ++j) sel |= src[j] << (2 * j);
    return c.permuteHalves(v, sel, uses, k);
  }
  const V index = keep ? c.constant(indexTable(src)) : c.load(indexTable(src), 1);
  return c.permute(v, index, uses, k);
}

Mem Frames::indexTable(const std::vector<unsigned> &src) {
  // Spelling out the whole permutation in the name lets equal moves share one table.
  std::string name = "lanes_from";
  for (unsigned x : src) name += "_" + std::to_string(x);
  if (!made_.count(name)) {
    made_.insert(name);
    m_.quads(name, std::vector<uint64_t>(src.begin(), src.end()),
             "a lane permutation: lane j takes lane i[j]");
  }
  return Mem::rip(name);
}

void Frames::keepMoves(Vec &c) {
  const unsigned L = sh_.lanes;
  if (sh_.order.empty()) return;
  c.comment("the indices of the lane moves that need one, kept for the whole kernel");
  for (unsigned move = 1; move < L; ++move) {
    const std::vector<unsigned> src = sh_.moveSources(move);
    if (classify(src) == Permutation::indexed) c.release(c.constant(indexTable(src)));
  }
}

Versions Frames::fromPlain(Vec &c, const std::vector<V> &plain,
                            const std::vector<Key> &out) {
  std::map<Key, int> copies;
  std::map<unsigned, int> perPlane;
  std::vector<Key> order;  // the keys of `out`, each once, in its order
  for (const Key &key : out)
    if (copies[key]++ == 0) order.push_back(key);
  for (const auto &[key, n] : copies) ++perPlane[key.z];
  // Each distinct key uses up its plane once in fromMemory, and the plane arrives with one use, so
  // only the rest are added.
  for (unsigned z = 0; z < sh_.planes; ++z) c.retain(plain[z], perPlane[z] - 1);
  Versions vs;
  for (const Key &key : order) {
    const int n = copies.at(key);
    const V v = fromMemory(c, plain[key.z], key.rho, key.f, n);
    // Duplicates share one register: a key listed three times is made once with three uses and
    // entered three times.
    for (int i = 0; i < n; ++i) vs.push_back({key, v});
  }
  return vs;
}

}  // namespace vorn::gen::avx512
