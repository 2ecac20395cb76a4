// The AVX-512 kernels of vorn_gen: Vorn-1280 with one ymm register per
// 4-lane plane (AVX-512VL), Vorn-1536 with one zmm register per 8-lane plane.
//
// The round is evaluated in its composed form. With c = chi(iota(a)), b the
// state after the first rho and P the column parities of b, output lane x of
// plane z is
//
//   rotl(c_z[x + 2 s_z], 2 r_z) ^ rotl(P[x + s_z - 1], t0 + r_z)
//                               ^ rotl(P[x + s_z - 1], t1 + r_z)
//
// (rho is linear, so the second rho of theta's effect is taken straight from
// the parity). The first term is early; only the parity waits for the whole
// round, and the last vpternlogq joins the three terms.
//
// Lane frames. A register holds a plane "in frame f, rotated by rho" when its
// element j is rotl(lane (j + f) mod L, rho). Lane moves (valignq) and
// rotations (vprolq) only change the frame and the rotation, so the generator
// does not put planes back into lane order: it tracks every value's frame and
// rotation and moves a value only where two of them must meet lane by lane
// (the three planes of a chi, the planes of a parity, the terms of an output
// plane). A round's chi of plane y is taken in a frame and rotation of its
// own (its "chi key"); the round before produces each plane in every key that
// a chi of the next round reads it in (its "versions"), so the lane moves of
// the parity's terms happen off the critical path, before the parity is
// known. Two layouts of chi keys are used:
//   - per plane: chi y in frame p + s_y rotated by r_y, so that its result is
//     already b_y in frame p and the parity is one vpternlogq away (Vorn-1536:
//     three planes, nine versions);
//   - common: every chi in one frame, the parity's terms moved and rotated
//     after the chi (Vorn-1280: five planes, whose per-plane layout would need
//     fifteen versions and more lane moves than the one-move path saves).
// Either way one lane move of the parity stays on the critical path per
// round. theta's effect reaches the outputs in one of two forms:
//   - moves first: P moved into each frame an output needs, rotated there by
//     both of its rotations, the two terms and the early term joined by one
//     vpternlogq (Vorn-1280: three lane moves and ten rotations);
//   - effect first: E_q = rotl(P, t0 + q) ^ rotl(P, t1 + q) for each extra
//     rotation q (r_z plus the version's rotation), then one lane move per
//     frame and the output one XOR away (Vorn-1536: six rotations, three
//     XORs and four lane moves after the parity, where moves first needs
//     five moves and twelve rotations).
// Register layout. Element j of a value need not sit at position j of its
// register: Vorn-1536 keeps lanes x and x + 4 in one 128-bit block and the
// even lanes in the low half (positions 0 to 7 hold elements 0, 4, 2, 6, 1,
// 5, 3, 7). A move by 4 is then a swap inside every block (vpshufd: 2
// cycles, not on the lane-move pipes), moves by 2 and 6 stay inside the
// 256-bit halves (vpermq with an immediate), and odd moves take vpermq with
// an index kept in a register for the whole kernel (as slow as valignq).
// Memory holds the lanes in order: the state and the message words are
// permuted on their way in and out.
// The round constant, the message words and the feed-forward are moved into
// their frame off the path and folded into an early input of the output's
// last operation (or into the block's first XOR).
//
// Timing model. The generator keeps, for every value, the cycle it is ready
// at, counting how many operations of each kind issue per cycle; it uses
// that to pick vpternlogq's destination operand (read a cycle later than the
// others, so the latest input belongs there), the parity's order of joins
// and the next round's frame, and reports the critical path. What it does
// not know (measured here: a result of a rotation or lane move reaches a
// vpternlogq source about a cycle late, and the processor does not always
// issue in program order) is why measured rounds take longer than it says.
//
// Constant time: the kernels contain no conditional branch except the loop
// over the blocks (or rounds), and address memory only through an argument
// register plus a constant, RIP-relative constants and the loop's pointer.
#include "kernelgen/avx512.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/vorn_params.h"
#include "kernelgen/avx512_layer.h"
#include "kernelgen/geometry.h"
#include "core/sponge.h"

namespace vorn::gen {
namespace {

// One width as these kernels see it.
struct Shape : VectorFile, Geometry {
  bool perPlaneChi;            // the chi-key layout (see the top of the file)
  bool effectFirst;            // how theta's effect reaches the outputs (ditto)
  // The register layout: element j of a value sits at position order[j]
  // of its register (empty: at position j).
  std::vector<unsigned> order;
  unsigned planeBytes() const { return 8 * lanes; }
  unsigned pos(unsigned j) const { return order.empty() ? j : order[j]; }
  unsigned elementAt(unsigned p) const {
    for (unsigned j = 0; j < lanes; ++j)
      if (pos(j) == p) return j;
    fail("AVX-512 kernels: a layout must be a permutation");
  }
  // Where each position of a value moved by `move` lanes takes its element
  // from: position p holds element (elementAt(p) + move) mod L.
  std::vector<unsigned> moveSources(unsigned move) const {
    std::vector<unsigned> src(lanes);
    for (unsigned p = 0; p < lanes; ++p) src[p] = pos((elementAt(p) + move) % lanes);
    return src;
  }
  // A mask register's value for the elements in `elements`.
  unsigned positions(unsigned elements) const {
    unsigned bits = 0;
    for (unsigned j = 0; j < lanes; ++j)
      if (elements >> j & 1) bits |= 1u << pos(j);
    return bits;
  }
  unsigned mask() const { return (1u << lanes) - 1; }
};

template <class G>
Shape shapeOf(const std::string &family, const std::string &reg,
              double alignLatency, bool perPlaneChi, bool effectFirst,
              std::vector<unsigned> order = {}) {
  Shape s;
  static_cast<Geometry &>(s) = geometryOf<G>(family);
  s.lanes = G::lanes;
  s.reg = reg;
  s.alignLatency = alignLatency;
  s.perPlaneChi = perPlaneChi;
  s.effectFirst = effectFirst;
  s.order = std::move(order);
  if (!s.order.empty() && (s.order.size() != s.lanes || s.order[0] != 0))
    fail("AVX-512 kernels: a layout must keep element 0 at position 0");
  if (s.planes < 3 || s.lanes * 8 * s.planes != s.stateBytes)
    fail("AVX-512 kernels: unexpected geometry");
  if (s.lanes != (reg == "zmm" ? 8u : 4u))
    fail("AVX-512 kernels: a plane must fill one register");
  return s;
}

const Gpr rdi{"rdi"}, rsi{"rsi"}, rdx{"rdx"};

// ========================================================= state versions

// A plane's version: the plane in frame f, rotated left by rho.
struct Key {
  unsigned z, f, rho;
  auto operator<=>(const Key &) const = default;
};
struct Version {
  Key key;
  V v;
};
using Versions = std::vector<Version>;

// The key in which a round takes the chi of plane y: frame and rotation.
struct ChiKey {
  unsigned f, rho;
};

unsigned mod(long v, unsigned m) {
  const long r = v % static_cast<long>(m);
  return static_cast<unsigned>(r < 0 ? r + m : r);
}

// The versions that a round with these chi keys reads: plane z for every chi
// y with z in {y, y+1, y+2}, one entry per read.
std::vector<Key> keysRead(const Shape &sh, const std::vector<ChiKey> &k) {
  std::vector<Key> keys;
  for (unsigned y = 0; y < sh.planes; ++y)
    for (unsigned d = 0; d < 3; ++d)
      keys.push_back({(y + d) % sh.planes, k[y].f, k[y].rho});
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The chi keys of a round whose parity is taken in frame p.
std::vector<ChiKey> chiKeys(const Shape &sh, unsigned p) {
  std::vector<ChiKey> k(sh.planes);
  for (unsigned y = 0; y < sh.planes; ++y)
    k[y] = sh.perPlaneChi ? ChiKey{mod(p + sh.s[y], sh.lanes), sh.r[y]} : ChiKey{p, 0};
  return k;
}

// What is folded into a round's output planes besides its own terms: the next
// round's constant into plane 0, and a value in lane order (the feed-forward)
// into a plane.
struct Folds {
  std::optional<std::string> rcOf;  // constant name for rowFor()
  std::optional<uint64_t> rc;
  std::map<unsigned, V> plain;
};

// The kernels of one module: constants are made on first use.
class Kernels {
 public:
  Kernels(Module &m, const Shape &sh) : m_(m), sh_(sh) {}

  // A constant row: rotl(value, rho) in lane (-f) mod L, zeros elsewhere, so
  // that it XORs value into lane 0 of a plane held in frame f rotated by rho.
  Mem row(uint64_t value, unsigned f, unsigned rho) {
    const unsigned lane = mod(-static_cast<long>(f), sh_.lanes);
    const uint64_t word = vorn::rotl(value, rho % 64);
    const std::string name =
        "RC_" + hex(value).substr(2) + "_l" + std::to_string(lane) + "_r" + std::to_string(rho % 64);
    if (!made_.count(name)) {
      made_.insert(name);
      std::vector<uint64_t> lanes(sh_.lanes, 0);
      lanes[sh_.pos(lane)] = word;
      m_.quads(name, lanes,
               "round constant " + hex(value) + " rotated left by " +
                   std::to_string(rho % 64) + " in lane " + std::to_string(lane));
    }
    return Mem::rip(name);
  }
  Mem maskWord(const std::string &name, unsigned bits, const std::string &note) {
    if (!made_.count(name)) {
      made_.insert(name);
      m_.word(name, static_cast<uint16_t>(bits), note);
    }
    return Mem::rip(name);
  }
  // The table of natural rows RC[0] .. RC[11] for the N-round loop.
  std::string rowTable() {
    const std::string name = "RCrows";
    if (!made_.count(name)) {
      made_.insert(name);
      std::vector<uint64_t> lanes(vorn::kMaxRounds * sh_.lanes, 0);
      for (unsigned k = 0; k < vorn::kMaxRounds; ++k) lanes[k * sh_.lanes] = vorn::RC[k];
      m_.quads(name, lanes, "RC[0] .. RC[11], one row each, in lane 0");
    }
    return name;
  }

  // One round: `in` holds the versions that the chi keys k read (iota already
  // applied); returns the versions `out` asks for (one entry per copy), with
  // the folds applied.
  Versions round(Vec &c, Versions in, const std::vector<ChiKey> &k,
                 const std::vector<Key> &out, const Folds &folds);

  // Lane moves and rotations in the register layout: element j of the
  // result is element (j + move) mod L of v, rotated left by rot.
  V transform(Vec &c, V v, unsigned rot, unsigned move, int uses, int k = 0);
  // From memory's lane order into frame f, rotated left by rot.
  V fromMemory(Vec &c, V v, unsigned rot, unsigned f, int uses, int k = 0);
  // From frame f into memory's lane order, rotated left by rot.
  V toMemory(Vec &c, V v, unsigned rot, unsigned f, int uses);
  // Loads the indices of the lane moves that need one (a kernel calls it
  // first, so that no loop reloads them).
  void keepMoves(Vec &c);

  // Versions for the keys `out` from one value per plane as loaded.
  Versions fromPlain(Vec &c, const std::vector<V> &plain, const std::vector<Key> &out);
  // The plane z in frame 0 from one of its versions (which stays), masked.
  V toPlain(Vec &c, const Version &from, int uses, int k = 0) {
    c.retain(from.v, 1);
    return transform(c, from.v, 64 - from.key.rho % 64,
                     sh_.lanes - from.key.f % sh_.lanes, uses, k);
  }
  // Picks the parity frame of the next round that costs the fewest lane
  // moves and rotations in this round's output step.
  unsigned bestNextFrame(const std::vector<ChiKey> &k) const;

  Module &module() { return m_; }
  const Shape &shape() const { return sh_; }

 private:
  // Parity frame of a round with chi keys k: the one that needs the fewest
  // lane moves of the chi results.
  unsigned parityFrame(const std::vector<ChiKey> &k) const {
    unsigned best = 0, bestMoves = ~0u;
    for (unsigned p = 0; p < sh_.lanes; ++p) {
      unsigned moves = 0;
      for (unsigned y = 0; y < sh_.planes; ++y)
        moves += mod(long(p) + sh_.s[y] - k[y].f, sh_.lanes) != 0;
      if (moves < bestMoves) {
        best = p;
        bestMoves = moves;
      }
    }
    return best;
  }
  // Element j of the result takes position src[j] of v, by the cheapest
  // instruction that does it; an index kept in a register when `keep`.
  V permuteLanes(Vec &c, V v, const std::vector<unsigned> &src, int uses, int k, bool keep);
  Mem indexTable(const std::vector<unsigned> &src);
  // Lane moves and rotations of an output step.
  unsigned outputCost(const std::vector<ChiKey> &k, const std::vector<Key> &out) const;

  Module &m_;
  const Shape &sh_;
  std::set<std::string> made_;
};

V Kernels::transform(Vec &c, V v, unsigned rot, unsigned move, int uses, int k) {
  const unsigned L = sh_.lanes;
  move %= L;
  if (sh_.order.empty() || move == 0) return c.transform(v, rot, move, uses, k);
  if (rot % 64 != 0) v = c.transform(v, rot, 0, 1);
  return permuteLanes(c, v, sh_.moveSources(move), uses, k, true);
}

V Kernels::fromMemory(Vec &c, V v, unsigned rot, unsigned f, int uses, int k) {
  const unsigned L = sh_.lanes;
  if (sh_.order.empty()) return c.transform(v, rot, f, uses, k);
  if (rot % 64 != 0) v = c.transform(v, rot, 0, 1);
  std::vector<unsigned> src(L);
  for (unsigned p = 0; p < L; ++p) src[p] = (sh_.elementAt(p) + f) % L;
  return permuteLanes(c, v, src, uses, k, false);
}

V Kernels::toMemory(Vec &c, V v, unsigned rot, unsigned f, int uses) {
  const unsigned L = sh_.lanes;
  if (sh_.order.empty()) return c.transform(v, rot, L - f % L, uses);
  if (rot % 64 != 0) v = c.transform(v, rot, 0, 1);
  std::vector<unsigned> src(L);
  for (unsigned n = 0; n < L; ++n) src[n] = sh_.pos((n + L - f % L) % L);
  return permuteLanes(c, v, src, uses, 0, false);
}

// The cheapest instruction for a lane permutation (lane j takes lane src[j]).
enum class Permutation { none, pairs, halves, indexed };
Permutation classify(const std::vector<unsigned> &src) {
  bool same = true, pairs = true, halves = src.size() == 8;
  for (unsigned p = 0; p < src.size(); ++p) {
    same = same && src[p] == p;
    pairs = pairs && src[p] == (p ^ 1);
    halves = halves && src[p] / 4 == p / 4 && src[p] % 4 == src[p % 4] % 4;
  }
  return same ? Permutation::none
              : pairs ? Permutation::pairs
                      : halves ? Permutation::halves : Permutation::indexed;
}

V Kernels::permuteLanes(Vec &c, V v, const std::vector<unsigned> &src, int uses, int k,
                        bool keep) {
  const Permutation how = classify(src);
  if (how == Permutation::none) return c.transform(v, 0, 0, uses, k);
  // vpshufd masks 32-bit elements: a masked swap goes by vpermq.
  if (how == Permutation::pairs && k == 0) return c.swapPairs(v, uses);
  if (how != Permutation::indexed) {
    unsigned sel = 0;
    for (unsigned j = 0; j < 4; ++j) sel |= src[j] << (2 * j);
    return c.permuteHalves(v, sel, uses, k);
  }
  const V index = keep ? c.constant(indexTable(src)) : c.load(indexTable(src), 1);
  return c.permute(v, index, uses, k);
}

Mem Kernels::indexTable(const std::vector<unsigned> &src) {
  std::string name = "lanes_from";
  for (unsigned x : src) name += "_" + std::to_string(x);
  if (!made_.count(name)) {
    made_.insert(name);
    m_.quads(name, std::vector<uint64_t>(src.begin(), src.end()),
             "a lane permutation: lane j takes lane i[j]");
  }
  return Mem::rip(name);
}

void Kernels::keepMoves(Vec &c) {
  const unsigned L = sh_.lanes;
  if (sh_.order.empty()) return;
  c.comment("the indices of the lane moves that need one, kept for the whole kernel");
  for (unsigned move = 1; move < L; ++move) {
    const std::vector<unsigned> src = sh_.moveSources(move);
    if (classify(src) == Permutation::indexed) c.release(c.constant(indexTable(src)));
  }
}

// The output step's transforms for one key: the early term from the chi
// result, the two parity terms.
struct OutputPlan {
  Key key;
  int copies;
  unsigned xRot, xMove;  // applied to C_z
  unsigned pMove, pRot[2];
  unsigned pExtra;       // r_z + rho: pRot[i] = t[i] + pExtra
};

// theta's effect in the frames and rotations the outputs need, in one of two
// forms: moves first, rotl(P, pRot[i]) in each frame, keyed by (pMove,
// pRot[i]); effect first, rotl(P, t0 + q) ^ rotl(P, t1 + q) in each frame,
// keyed by (pMove, q = pExtra).
struct Effect {
  std::map<std::pair<unsigned, unsigned>, V> terms;
};

std::vector<OutputPlan> planOutputs(const Shape &sh, const std::vector<ChiKey> &k,
                                    unsigned p, const std::vector<Key> &out) {
  std::map<Key, int> copies;
  for (const Key &key : out) ++copies[key];
  std::vector<OutputPlan> plans;
  for (const auto &[key, n] : copies) {
    const unsigned z = key.z;
    OutputPlan o{key, n, 0, 0, 0, {0, 0}, 0};
    // C_z is rotl(c_z, k_z.rho) in frame k_z.f; the early term rotated by rho
    // sits in frame k_z.f - 2 s_z.
    o.xRot = mod(long(2 * sh.r[z]) + key.rho - k[z].rho, 64);
    o.xMove = mod(long(key.f) - k[z].f + 2 * sh.s[z], sh.lanes);
    // rotl(P, t + r_z + rho) in frame p is the parity term in frame p + 1 - s_z.
    o.pMove = mod(long(key.f) - p - 1 + sh.s[z], sh.lanes);
    o.pExtra = (sh.r[z] + key.rho) % 64;
    for (int i = 0; i < 2; ++i) o.pRot[i] = (sh.t[i] + o.pExtra) % 64;
    plans.push_back(o);
  }
  return plans;
}

unsigned Kernels::outputCost(const std::vector<ChiKey> &k,
                             const std::vector<Key> &out) const {
  const unsigned p = parityFrame(k);
  std::set<unsigned> pMoves;
  std::set<std::pair<unsigned, unsigned>> pRots;
  unsigned moves = 0, rots = 0;
  for (const OutputPlan &o : planOutputs(sh_, k, p, out)) {
    moves += o.xMove != 0;
    rots += o.xRot != 0;
    if (o.pMove != 0) pMoves.insert(o.pMove);
    for (unsigned rot : o.pRot)
      if (rot != 0) pRots.insert({o.pMove, rot});
  }
  if (sh_.effectFirst) {
    // Every lane move of the effect is on the critical path, where the
    // moves wait for one another: fewest of those first, then the rest.
    std::set<std::pair<unsigned, unsigned>> effectMoves;
    for (const OutputPlan &o : planOutputs(sh_, k, p, out))
      if (o.pMove != 0) effectMoves.insert({o.pMove, o.pExtra});
    return 1000 * static_cast<unsigned>(effectMoves.size()) + moves + rots;
  }
  moves += static_cast<unsigned>(pMoves.size());
  rots += static_cast<unsigned>(pRots.size());
  // Lane moves share a pipe with rotations, which have two.
  return std::max(2 * moves, moves + rots);
}

unsigned Kernels::bestNextFrame(const std::vector<ChiKey> &k) const {
  unsigned best = 0, bestCost = ~0u;
  for (unsigned p = 0; p < sh_.lanes; ++p) {
    const auto next = keysRead(sh_, chiKeys(sh_, p));
    const unsigned cost = outputCost(k, next);
    if (cost < bestCost) {
      best = p;
      bestCost = cost;
    }
  }
  return best;
}

// chi: x ^ (~y & z)
unsigned chiFn(unsigned x, unsigned y, unsigned z) { return x ^ (~y & z); }
unsigned xor3(unsigned x, unsigned y, unsigned z) { return x ^ y ^ z; }

// Moves first: P moved into every frame an output needs (each move on the
// critical path), then both rotations there; the output's vpternlogq joins
// them with its early term.
Effect movesFirst(Kernels &kn, Vec &c, V P, const std::vector<OutputPlan> &plans) {
  c.comment("theta's effect, moved into the outputs' frames");
  std::map<unsigned, std::set<unsigned>> rotsOf;
  std::map<std::pair<unsigned, unsigned>, int> uses;
  for (const OutputPlan &o : plans)
    for (unsigned rot : o.pRot) {
      rotsOf[o.pMove].insert(rot);
      ++uses[{o.pMove, rot}];
    }
  c.retain(P, static_cast<int>(rotsOf.size()) - 1);
  std::map<unsigned, V> moved;
  for (const auto &[move, rots] : rotsOf)
    moved[move] = kn.transform(c, P, 0, move, static_cast<int>(rots.size()));
  c.comment("theta's effect, rotated");
  Effect e;
  for (const auto &[key, n] : uses) e.terms[key] = c.transform(moved.at(key.first), key.second, 0, n);
  return e;
}

// Effect first: for every extra rotation q, E_q = rotl(P, t0 + q) ^
// rotl(P, t1 + q) (two rotations and an XOR, all on the critical path but
// issued together), then one lane move per frame. Half the lane moves and
// rotations of moves-first after the parity, for one XOR more on the path.
Effect effectFirst(Kernels &kn, Vec &c, V P, const std::vector<OutputPlan> &plans,
                   const Shape &sh) {
  c.comment("theta's effect");
  std::map<std::pair<unsigned, unsigned>, int> uses;  // (move, q)
  std::map<unsigned, int> qUses;
  for (const OutputPlan &o : plans)
    if (uses[{o.pMove, o.pExtra}]++ == 0) ++qUses[o.pExtra];
  c.retain(P, 2 * static_cast<int>(qUses.size()) - 1);
  std::map<unsigned, V> E;
  for (const auto &[q, n] : qUses) {
    const V a = c.transform(P, sh.t[0] + q, 0, 1);
    const V b = c.transform(P, sh.t[1] + q, 0, 1);
    E[q] = c.xor2(a, b, n);
  }
  c.comment("theta's effect, moved into the outputs' frames");
  Effect e;
  for (const auto &[key, n] : uses)
    e.terms[key] = kn.transform(c, E.at(key.second), 0, key.first, n);
  return e;
}

Versions Kernels::round(Vec &c, Versions in, const std::vector<ChiKey> &k,
                        const std::vector<Key> &out, const Folds &folds) {
  const unsigned L = sh_.lanes, n = sh_.planes;
  const unsigned p = parityFrame(k);
  const auto plans = planOutputs(sh_, k, p, out);
  auto take = [&](Key key) {
    for (size_t i = 0; i < in.size(); ++i)
      if (in[i].key == key) {
        const V v = in[i].v;
        in.erase(in.begin() + static_cast<long>(i));
        return v;
      }
    fail("AVX-512 kernels: a round lacks a version of plane " + std::to_string(key.z));
  };

  // The early terms that move a chi result share its rotation: one per
  // (plane, rotation).
  std::map<std::pair<unsigned, unsigned>, int> rotUses;
  for (const OutputPlan &o : plans)
    if (o.xMove != 0) ++rotUses[{o.key.z, o.xRot}];

  // chi: C_y = rotl(c_y, k_y.rho) in frame k_y.f.
  c.comment("chi");
  std::vector<V> C(n);
  for (unsigned y = 0; y < n; ++y) {
    int uses = 1;  // the parity
    for (const OutputPlan &o : plans) uses += o.key.z == y && o.xMove == 0;
    for (const auto &[key, count] : rotUses) uses += key.first == y;
    const V a = take({y, k[y].f, k[y].rho});
    const V b = take({(y + 1) % n, k[y].f, k[y].rho});
    const V d = take({(y + 2) % n, k[y].f, k[y].rho});
    C[y] = c.tern(chiFn, a, b, d, uses);
  }
  if (!in.empty()) fail("AVX-512 kernels: a version no chi reads");

  // The parity's terms: b_y in frame p.
  c.comment("rho: the parity's terms, b_y in frame " + std::to_string(p));
  std::vector<V> B(n);
  for (unsigned y = 0; y < n; ++y)
    B[y] = transform(c, C[y], mod(long(sh_.r[y]) - k[y].rho, 64),
                     mod(long(p) + sh_.s[y] - k[y].f, L), 1);

  // theta: the parity of the columns, joined in the order the terms arrive.
  c.comment("theta: column parities");
  std::vector<V> terms(B.begin(), B.end());
  while (terms.size() > 1) {
    std::stable_sort(terms.begin(), terms.end(),
                     [&](V a, V b) { return c[a].ready < c[b].ready; });
    if (terms.size() == 2) fail("AVX-512 kernels: parity of an even count of planes");
    const V j = c.tern(xor3, terms[0], terms[1], terms[2], 1);
    terms.erase(terms.begin(), terms.begin() + 3);
    terms.push_back(j);
  }
  const V P = terms[0];

  // theta's effect for every output, first in program order: it is on the
  // critical path (the processor issues the oldest ready operation first).
  const Effect effect =
      sh_.effectFirst ? effectFirst(*this, c, P, plans, sh_) : movesFirst(*this, c, P, plans);

  // The early terms from the chi results; the constant row and the
  // feed-forward go into them, or, when the effect is a single term, into
  // the output's own operation.
  c.comment("the outputs' early terms");
  std::map<unsigned, int> plainUses;
  for (const OutputPlan &o : plans) ++plainUses[o.key.z];
  std::map<unsigned, V> plain = folds.plain;
  for (auto &[z, v] : plain) c.retain(v, plainUses[z] - 1);
  std::map<std::pair<unsigned, unsigned>, V> rotatedC;
  std::map<Key, V> early;
  std::map<Key, std::optional<V>> extra;
  std::map<Key, std::optional<Mem>> extraRow;
  for (const OutputPlan &o : plans) {
    const unsigned z = o.key.z;
    V x;
    if (o.xMove == 0) {
      x = c.transform(C[z], o.xRot, 0, 1);
    } else {
      // One rotation of a chi result for all its early terms that need it.
      const auto rk = std::make_pair(z, o.xRot);
      if (!rotatedC.count(rk)) rotatedC[rk] = c.transform(C[z], o.xRot, 0, rotUses.at(rk));
      x = transform(c, rotatedC.at(rk), 0, o.xMove, 1);
    }
    std::optional<Mem> rc;
    if (z == 0 && folds.rc.has_value()) rc = row(*folds.rc, o.key.f, o.key.rho);
    std::optional<V> ff;
    if (plain.count(z)) ff = transform(c, plain.at(z), o.key.rho, o.key.f, 1);
    if (sh_.effectFirst) {
      if (ff && rc) ff = c.xorMem(*ff, *rc, 1);
      else if (rc) extraRow[o.key] = rc;
      extra[o.key] = ff;
    } else {
      if (rc) x = c.xorMem(x, *rc, 1);
      if (ff) x = c.xor2(x, *ff, 1);
    }
    early[o.key] = x;
  }

  c.comment("the outputs: early term ^ theta's effect");
  // A version read by several chi is one value with that many uses: the
  // chi that read it before its last use copy it first.
  Versions result;
  for (const OutputPlan &o : plans) {
    const V e = early.at(o.key);
    V v;
    if (!sh_.effectFirst) {
      v = c.tern(xor3, e, effect.terms.at({o.pMove, o.pRot[0]}),
                 effect.terms.at({o.pMove, o.pRot[1]}), o.copies);
    } else {
      const V t = effect.terms.at({o.pMove, o.pExtra});
      if (extra[o.key]) v = c.tern(xor3, e, t, *extra[o.key], o.copies);
      else if (extraRow[o.key]) v = c.xor3Mem(e, t, *extraRow[o.key], o.copies);
      else v = c.xor2(e, t, o.copies);
    }
    for (int copy = 0; copy < o.copies; ++copy) result.push_back({o.key, v});
  }
  return result;
}

Versions Kernels::fromPlain(Vec &c, const std::vector<V> &plain,
                            const std::vector<Key> &out) {
  std::map<Key, int> copies;
  std::map<unsigned, int> perPlane;
  for (const Key &key : out) ++copies[key];
  for (const auto &[key, n] : copies) ++perPlane[key.z];
  for (unsigned z = 0; z < sh_.planes; ++z) c.retain(plain[z], perPlane[z] - 1);
  Versions vs;
  for (const auto &[key, n] : copies) {
    const V v = fromMemory(c, plain[key.z], key.rho, key.f, n);
    for (int i = 0; i < n; ++i) vs.push_back({key, v});
  }
  return vs;
}

// Every entry of the versions in a register of its own (a loop carries
// them from one iteration to the next).
Versions ownRegisters(Vec &c, Versions vs) {
  std::map<V, int> seen;
  for (Version &x : vs) {
    if (seen[x.v]++ == 0) continue;
    x.v = c.copy(x.v, 1);
  }
  return vs;
}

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

// The top of a loop: the versions for `keys`, each in a register of its own,
// ready at cycle 0 of the model. Returns the registers, in the order of keys.
std::vector<int> loopTop(Vec &c, Versions &vs, const std::vector<Key> &keys) {
  vs = ownRegisters(c, vs);
  const std::vector<V> values = inKeyOrder(vs, keys);
  std::vector<int> regs;
  for (V v : values) regs.push_back(c[v].reg);
  c.moveInto(values, regs);
  vs.clear();
  for (size_t i = 0; i < keys.size(); ++i) vs.push_back({keys[i], c.adopt(regs[i], 1)});
  return regs;
}

// The bottom of a loop: the versions back into the registers of the top.
// After the loop the caller adopts them again.
void loopBottom(Vec &c, const Versions &vs, const std::vector<Key> &keys,
                const std::vector<int> &regs) {
  c.comment("the versions back into the registers the loop started with");
  c.moveInto(inKeyOrder(ownRegisters(c, vs), keys), regs);
}

Versions afterLoop(Vec &c, const std::vector<Key> &keys, const std::vector<int> &regs) {
  Versions vs;
  for (size_t i = 0; i < keys.size(); ++i) vs.push_back({keys[i], c.adopt(regs[i], 1)});
  return vs;
}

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
void storeVersions(Kernels &kn, Vec &c, const Versions &vs) {
  const Shape &sh = kn.shape();
  c.comment("the planes back in lane order, stored");
  std::vector<bool> done(sh.planes, false);
  for (const Version &x : vs) {
    if (done[x.key.z]) continue;
    done[x.key.z] = true;
    c.retain(x.v, 1);
    c.store(planeAt(rdi, sh, x.key.z),
            kn.toMemory(c, x.v, 64 - x.key.rho % 64, x.key.f, 1));
  }
  for (const Version &x : vs) c.release(x.v);
}

// Rounds RC[first] .. RC[11] from `vs` (whose keys are those of chi keys k,
// iota of the first round applied) to versions with keys `last`; the last
// round folds `lastFolds`.
Versions rounds(Kernels &kn, Vec &c, Versions vs, std::vector<ChiKey> k,
                unsigned first, const std::vector<Key> &last, Folds lastFolds,
                std::vector<double> *perRound) {
  const Shape &sh = kn.shape();
  for (unsigned i = first; i < vorn::kMaxRounds; ++i) {
    c.comment("round with RC[" + std::to_string(i) + "] = " + hex(vorn::RC[i]));
    const bool isLast = i + 1 == vorn::kMaxRounds;
    std::vector<ChiKey> next;
    std::vector<Key> out;
    Folds folds;
    if (isLast) {
      out = last;
      folds = lastFolds;
    } else {
      next = chiKeys(sh, kn.bestNextFrame(k));
      out = keysRead(sh, next);
      folds.rc = vorn::RC[i + 1];
    }
    double before = 0;
    for (const Version &x : vs) before = std::max(before, c[x.v].ready);
    vs = kn.round(c, vs, k, out, folds);
    double after = 0;
    for (const Version &x : vs) after = std::max(after, c[x.v].ready);
    if (perRound) perRound->push_back(after - before);
    k = next;
  }
  return vs;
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
void emitPermutation(Kernels &kn, unsigned first) {
  const Shape &sh = kn.shape();
  Module &m = kn.module();
  const std::string name =
      sh.family + "_permute" + std::to_string(vorn::kMaxRounds - first);
  m.beginFunction(name, std::to_string(vorn::kMaxRounds - first) + " rounds, RC[" +
                            std::to_string(first) + "] .. RC[11]");
  Vec c(m.code(), sh);
  kn.keepMoves(c);
  const auto k = chiKeys(sh, 0);
  const auto keys = keysRead(sh, k);
  std::vector<int> uses(sh.planes, 0);
  for (const Key &key : keys) uses[key.z] = 1;
  auto a = loadPlanes(c, sh, uses);
  c.comment("iota of the first round");
  a[0] = c.xorMem(a[0], kn.row(vorn::RC[first], 0, 0), 1);
  Versions vs = kn.fromPlain(c, a, keys);
  std::vector<double> perRound;
  vs = rounds(kn, c, vs, k, first, plainKeys(sh), {}, &perRound);
  for (const Version &x : vs) c.store(planeAt(rdi, sh, x.key.z), kn.toMemory(c, x.v, 0, 0, 1));
  m.code().op("vzeroupper", {});
  m.code().op("ret", {});
  m.endFunction(name);
  std::sort(perRound.begin(), perRound.end());
  m.note(name + ": critical path of a middle round about " +
         cycles(perRound[perRound.size() / 2]) + " cycles; " +
         std::to_string(c.peak()) + " vector registers");
}

// N rounds: n = min(low 32 bits of the count, 12), then a loop of n rounds
// whose constant rows are read through the loop's pointer, RC[12 - n] first.
// Every round starts and ends with the planes in lane order.
void emitRoundLoop(Kernels &kn) {
  const Shape &sh = kn.shape();
  Module &m = kn.module();
  const std::string name = sh.family + "_permute_n";
  const std::string table = kn.rowTable();
  m.beginFunction(name, "the last min(n, 12) rounds");
  Emitter &e = m.code();
  Vec c(e, sh);
  kn.keepMoves(c);
  std::vector<ChiKey> k(sh.planes, ChiKey{0, 0});
  const auto keys = keysRead(sh, k);
  e.comment("n = min(low 32 bits of the count, 12); rdx = the row of RC[12 - n]");
  e.op("movl", {Operand{"%esi"}, Operand{"%eax"}});
  e.op("movl", {imm(vorn::kMaxRounds), Operand{"%ecx"}});
  e.op("cmpl", {Operand{"%ecx"}, Operand{"%eax"}});
  e.op("cmova", {Operand{"%ecx"}, Operand{"%eax"}});
  e.op("leaq", {Mem::rip(table + "+" + std::to_string(vorn::kMaxRounds * sh.planeBytes())),
                Operand{"%rdx"}});
  e.op("movl", {Operand{"%eax"}, Operand{"%ecx"}});
  e.op("shlq", {imm(static_cast<unsigned>(__builtin_ctz(sh.planeBytes()))), Operand{"%rcx"}});
  e.op("subq", {Operand{"%rcx"}, Operand{"%rdx"}});
  std::vector<int> uses(sh.planes, 0);
  for (const Key &key : keys) ++uses[key.z];
  auto a = loadPlanes(c, sh, std::vector<int>(sh.planes, 1));
  for (unsigned z = 0; z < sh.planes; ++z) a[z] = kn.fromMemory(c, a[z], 0, 0, uses[z]);
  Versions vs;
  for (const Key &key : keys) vs.push_back({key, a[key.z]});
  const std::vector<int> regs = loopTop(c, vs, keys);
  e.op("jmp", {Operand{".Lround_check"}});
  e.directive(".p2align 4");
  e.label(".Lround_loop");
  c.comment("iota: the row at the loop's pointer");
  for (Version &x : vs)
    if (x.key.z == 0) x.v = c.xorMem(x.v, Mem::at(rdx, 0), 1);
  loopBottom(c, kn.round(c, vs, k, keys, {}), keys, regs);
  e.op("addq", {imm(sh.planeBytes()), Operand{"%rdx"}});
  e.label(".Lround_check");
  e.op("subl", {imm(1u), Operand{"%eax"}}, "the loop over the rounds");
  e.op("jae", {Operand{".Lround_loop"}});
  vs = afterLoop(c, keys, regs);
  std::vector<bool> done(sh.planes, false);
  for (const Version &x : vs) {
    if (!done[x.key.z]) c.store(planeAt(rdi, sh, x.key.z), kn.toMemory(c, x.v, 0, 0, 1));
    else c.release(x.v);
    done[x.key.z] = true;
  }
  e.op("vzeroupper", {});
  e.op("ret", {});
  m.endFunction(name);
}

// Fused absorbing: for each block, the block XORed into the rate, a copy of
// the capacity, six rounds, the copy fed forward, six rounds. The versions of
// the first round are carried from block to block, so that the message and
// the constant of the first round go into them with one XOR each.
void emitAbsorb(Kernels &kn, unsigned rate) {
  const Shape &sh = kn.shape();
  Module &m = kn.module();
  const unsigned PB = sh.planeBytes();
  if (rate % 8 != 0 || rate >= sh.stateBytes || rate < 8)
    fail("AVX-512 kernels: a rate must be whole lanes inside the state");
  const unsigned fullPlanes = rate / PB, partLanes = rate % PB / 8;
  const unsigned boundary = fullPlanes;  // the first plane with capacity lanes
  const unsigned msgPlanes = fullPlanes + (partLanes != 0);
  const unsigned first = vorn::kMaxRounds - 6;
  const std::string name = sh.family + "_absorb_edmc_r" + std::to_string(rate);
  const std::string tag = ".Lr" + std::to_string(rate);

  m.beginFunction(name, "EDMC steps on whole blocks of " + std::to_string(rate) +
                            " bytes");
  Emitter &e = m.code();
  Vec c(e, sh);
  kn.keepMoves(c);
  const int kMsg = 1, kCap = 2;
  if (partLanes != 0) {
    const unsigned msgMask = (1u << partLanes) - 1;
    e.op("kmovw", {kn.maskWord("lanes" + std::to_string(partLanes), msgMask,
                               "the first " + std::to_string(partLanes) + " lanes"),
                   Operand{"%k1"}});
    e.op("kmovw", {kn.maskWord("lanesfrom" + std::to_string(partLanes),
                               sh.positions(sh.mask() & ~msgMask),
                               "lanes " + std::to_string(partLanes) + " and up"),
                   Operand{"%k2"}});
  }
  const auto k = chiKeys(sh, 0);
  const auto keys = keysRead(sh, k);
  std::vector<int> uses(sh.planes, 0);
  for (const Key &key : keys) uses[key.z] = 1;
  auto a = loadPlanes(c, sh, uses);
  Versions vs = kn.fromPlain(c, a, keys);
  const std::vector<int> regs = loopTop(c, vs, keys);
  e.op("jmp", {Operand{tag + "_check"}});
  e.directive(".p2align 4");
  e.label(tag + "_block");

  c.comment("the capacity, in lane order, for the feed-forward");
  Folds ff;
  {
    std::map<Key, int> distinct;
    for (const Key &key : keys) ++distinct[key];
    for (unsigned z = boundary; z < sh.planes; ++z) {
      const bool masked = z == boundary && partLanes != 0;
      for (const Version &x : vs)
        if (x.key.z == z) {
          ff.plain[z] = kn.toPlain(c, x, 1, masked ? kCap : 0);
          break;
        }
    }
  }
  c.comment("the block and the first round's constant into every version");
  std::vector<V> msg(sh.planes, -1);
  std::map<Key, int> copies;
  for (const Version &x : vs) ++copies[x.key];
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
    if (z < msgPlanes) t = kn.fromMemory(c, msg[z], key.rho, key.f, z == 0 ? 1 : n);
    if (z == 0) t = c.xorMem(*t, kn.row(vorn::RC[first], key.f, key.rho), n);
    add[key] = *t;
  }
  for (Version &x : vs)
    if (add.count(x.key)) x.v = c.xor2(x.v, add.at(x.key), 1);

  std::vector<double> perRound;
  Folds mid = ff;
  mid.rc = vorn::RC[first];
  // Pass one ends in the keys of the first round of pass two: the same as
  // the block's first round.
  vs = rounds(kn, c, vs, k, first, keys, mid, &perRound);
  vs = rounds(kn, c, vs, k, first, keys, {}, &perRound);
  double block = 0;
  for (const Version &x : vs) block = std::max(block, c[x.v].ready);
  loopBottom(c, vs, keys, regs);
  e.op("addq", {imm(rate), Operand{"%rsi"}});
  e.label(tag + "_check");
  e.op("subq", {imm(1u), Operand{"%rdx"}}, "the loop over the blocks");
  e.op("jae", {Operand{tag + "_block"}});
  storeVersions(kn, c, afterLoop(c, keys, regs));
  e.op("vzeroupper", {});
  e.op("ret", {});
  m.endFunction(name);
  m.note(name + ": one block's critical path about " + cycles(block) +
         " cycles; " + std::to_string(c.peak()) + " vector registers");
}

void emitModule(Module &m, const Shape &sh) {
  Kernels kn(m, sh);
  emitPermutation(kn, 0);
  emitPermutation(kn, vorn::kMaxRounds - 6);
  emitRoundLoop(kn);
  for (int digestBits : sponge::kDigestBits)
    emitAbsorb(kn, sponge::rateBytes(sh.stateBytes, digestBits));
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
