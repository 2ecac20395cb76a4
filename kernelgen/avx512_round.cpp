#include "kernelgen/avx512_round.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/vorn_params.h"

namespace vorn::gen::avx512 {
namespace {

// The output step's transforms for one key: the early term from the chi
// result, the two parity terms.
struct OutputPlan {
  Key key;
  int copies;
  unsigned xRot, xMove;  // applied to C_z
  unsigned pMove, pRot[2];
};

// theta's effect in the frames and rotations the outputs need:
// rotl(P, pRot[i]) moved by pMove, keyed by (pMove, pRot[i]).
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
    OutputPlan o{key, n, 0, 0, 0, {0, 0}};
    // C_z is rotl(c_z, k_z.rho) in frame k_z.f; the early term rotated by rho
    // sits in frame k_z.f - 2 s_z.
    o.xRot = mod(long(2 * sh.r[z]) + key.rho - k[z].rho, 64);
    o.xMove = mod(long(key.f) - k[z].f + 2 * sh.s[z], sh.lanes);
    // rotl(P, t + r_z + rho) in frame p is the parity term in frame p + 1 - s_z.
    o.pMove = mod(long(key.f) - p - 1 + sh.s[z], sh.lanes);
    for (int i = 0; i < 2; ++i) o.pRot[i] = (sh.t[i] + sh.r[z] + key.rho) % 64;
    plans.push_back(o);
  }
  return plans;
}

unsigned outputCost(const Shape &sh, const std::vector<ChiKey> &k,
                    const std::vector<Key> &out) {
  const unsigned p = parityFrame(sh, k);
  std::set<unsigned> pMoves;
  std::set<std::pair<unsigned, unsigned>> pRots;
  unsigned moves = 0, rots = 0;
  for (const OutputPlan &o : planOutputs(sh, k, p, out)) {
    moves += o.xMove != 0;
    rots += o.xRot != 0;
    if (o.pMove != 0) pMoves.insert(o.pMove);
    for (unsigned rot : o.pRot)
      if (rot != 0) pRots.insert({o.pMove, rot});
  }
  moves += static_cast<unsigned>(pMoves.size());
  rots += static_cast<unsigned>(pRots.size());
  // Lane moves share a pipe with rotations, which have two.
  return std::max(2 * moves, moves + rots);
}

// Moves first: P moved into every frame an output needs (each move on the
// critical path), then both rotations there; the output's vpternlogq joins
// them with its early term.
Effect movesFirst(Frames &fr, Vec &c, V P, const std::vector<OutputPlan> &plans) {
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
    moved[move] = fr.transform(c, P, 0, move, static_cast<int>(rots.size()));
  c.comment("theta's effect, rotated");
  Effect e;
  for (const auto &[key, n] : uses) e.terms[key] = c.transform(moved.at(key.first), key.second, 0, n);
  return e;
}

// With Shape::planeOutputs: the lane moves and rotations from the outputs
// of a round with chi keys k into the versions `out`.
unsigned movedCost(const Shape &sh, const std::vector<ChiKey> &k,
                   const std::vector<Key> &out) {
  const auto made = outputKeys(sh, parityFrame(sh, k));
  std::set<Key> moves;
  for (const Key &key : out)
    if (key.f != made[key.z].f || key.rho % 64 != 0) moves.insert(key);
  return static_cast<unsigned>(moves.size());
}

}  // namespace

std::vector<unsigned> chiOrder(const Shape &sh, const std::vector<ChiKey> &k) {
  std::vector<unsigned> order;
  for (unsigned y = 0; y < sh.planes; ++y) order.push_back(y);
  auto rotated = [&](unsigned y) { return mod(long(sh.r[y]) - k[y].rho, 64) != 0; };
  std::stable_sort(order.begin(), order.end(),
                   [&](unsigned a, unsigned b) { return rotated(a) && !rotated(b); });
  return order;
}

std::vector<Key> moveOrder(const Shape &sh, std::vector<Key> keys,
                           const std::vector<ChiKey> &next) {
  if (next.empty()) return keys;
  const std::vector<unsigned> order = chiOrder(sh, next);
  auto rank = [&](const Key &key) {
    for (size_t i = 0; i < order.size(); ++i)
      if (key.f == next[order[i]].f && key.rho == next[order[i]].rho) return i;
    return order.size();
  };
  std::stable_sort(keys.begin(), keys.end(),
                   [&](const Key &a, const Key &b) { return rank(a) < rank(b); });
  return keys;
}

Versions movedInto(Frames &fr, Vec &c, const Versions &from, const std::vector<Key> &out,
                   const std::vector<ChiKey> &next) {
  const Shape &sh = fr.shape();
  std::map<Key, int> copies;
  std::map<unsigned, int> keysOf;
  for (const Key &key : out)
    if (copies[key]++ == 0) ++keysOf[key.z];
  for (const Version &x : from) {
    if (keysOf[x.key.z] == 0) c.release(x.v);
    else c.retain(x.v, keysOf[x.key.z] - 1);
  }
  std::vector<Key> keys;
  for (const auto &[key, n] : copies) keys.push_back(key);
  Versions vs;
  for (const Key &key : moveOrder(sh, keys, next))
    for (const Version &x : from)
      if (x.key.z == key.z) {
        const int n = copies.at(key);
        const V v = fr.transform(c, x.v, mod(long(key.rho) - x.key.rho, 64),
                                 mod(long(key.f) - x.key.f, sh.lanes), n);
        for (int i = 0; i < n; ++i) vs.push_back({key, v});
      }
  return vs;
}

unsigned movesInto(const std::vector<Key> &from, const std::vector<Key> &to) {
  std::set<Key> moves;
  for (const Key &key : to)
    if (!(key == from[key.z])) moves.insert(key);
  return static_cast<unsigned>(moves.size());
}

std::vector<Key> outputKeys(const Shape &sh, unsigned p) {
  std::vector<Key> keys;
  for (unsigned z = 0; z < sh.planes; ++z)
    keys.push_back({z, mod(long(p) + 1 - sh.s[z], sh.lanes), 0});
  return keys;
}

std::vector<Key> outputKeysAfter(const Shape &sh, std::vector<ChiKey> k, unsigned n) {
  for (unsigned i = 1; i < n; ++i) k = chiKeys(sh, bestNextFrame(sh, k));
  return outputKeys(sh, parityFrame(sh, k));
}

unsigned bestNextFrame(const Shape &sh, const std::vector<ChiKey> &k) {
  unsigned best = 0, bestCost = ~0u;
  for (unsigned p = 0; p < sh.lanes; ++p) {
    const auto next = keysRead(sh, chiKeys(sh, p));
    const unsigned cost =
        sh.planeOutputs ? movedCost(sh, k, next) : outputCost(sh, k, next);
    if (cost < bestCost) {
      best = p;
      bestCost = cost;
    }
  }
  return best;
}

Versions round(Frames &fr, Vec &c, Versions in, const std::vector<ChiKey> &k,
               const std::vector<Key> &out, const Folds &folds,
               const std::vector<ChiKey> &next) {
  const Shape &sh = fr.shape();
  const unsigned L = sh.lanes, n = sh.planes;
  const unsigned p = parityFrame(sh, k);
  if (!sh.planeOutputs && out.empty()) fail("AVX-512 kernels: a round without outputs");
  // The keys the outputs are computed in: those of `out`, or with moved
  // outputs one per plane where theta's effect needs no lane move.
  const auto plans = planOutputs(sh, k, p, sh.planeOutputs ? outputKeys(sh, p) : out);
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

  // chi: C_y = rotl(c_y, k_y.rho) in frame k_y.f; with moved outputs in
  // chiOrder, so that the chi the parity waits for longest comes first.
  c.comment("chi");
  std::vector<V> C(n);
  std::vector<unsigned> order;
  for (unsigned y = 0; y < n; ++y) order.push_back(y);
  if (sh.planeOutputs) order = chiOrder(sh, k);
  for (unsigned y : order) {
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
    B[y] = fr.transform(c, C[y], mod(long(sh.r[y]) - k[y].rho, 64),
                        mod(long(p) + sh.s[y] - k[y].f, L), 1);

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
  const Effect effect = movesFirst(fr, c, P, plans);

  // The early terms from the chi results, after the effect in program order
  // (they have slack); the constant row and the folded planes go into them.
  c.comment("the outputs' early terms");
  std::map<unsigned, int> plainUses;
  for (const OutputPlan &o : plans) ++plainUses[o.key.z];
  std::map<unsigned, Version> plain = folds.planes;
  for (auto &[z, x] : plain) c.retain(x.v, plainUses[z] - 1);
  std::map<std::pair<unsigned, unsigned>, V> rotatedC;
  std::map<Key, V> early;
  for (const OutputPlan &o : plans) {
    const unsigned z = o.key.z;
    V x;
    if (o.xMove == 0) {
      x = c.transform(C[z], o.xRot, 0, 1);
    } else {
      // One rotation of a chi result for all its early terms that need it.
      const auto rk = std::make_pair(z, o.xRot);
      if (!rotatedC.count(rk)) rotatedC[rk] = c.transform(C[z], o.xRot, 0, rotUses.at(rk));
      x = fr.transform(c, rotatedC.at(rk), 0, o.xMove, 1);
    }
    std::optional<V> ff;
    if (plain.count(z)) {
      const Version &f = plain.at(z);
      ff = fr.transform(c, f.v, mod(long(o.key.rho) - f.key.rho, 64),
                        mod(long(o.key.f) - f.key.f, L), 1);
    }
    if (z == 0 && folds.rc.has_value()) x = c.xorMem(x, fr.row(*folds.rc, o.key.f, o.key.rho), 1);
    if (z == 0 && folds.rcRow.has_value()) x = c.xorMem(x, *folds.rcRow, 1);
    if (ff) x = c.xor2(x, *ff, 1);
    early[o.key] = x;
  }

  // The outputs. A version read by several chi is one value with that many
  // uses: the chi that read it before its last use copy it first. With moved
  // outputs, every output is made first and then moved into the versions
  // `out` asks for, in moveOrder.
  c.comment("the outputs: early term ^ theta's effect");
  std::map<Key, int> outCopies;
  std::map<unsigned, int> outKeys;
  for (const Key &key : out)
    if (outCopies[key]++ == 0) ++outKeys[key.z];
  Versions result;
  std::map<unsigned, Version> made;
  for (const OutputPlan &o : plans) {
    int uses = o.copies;
    if (sh.planeOutputs) uses = out.empty() ? 1 : outKeys[o.key.z];
    if (uses == 0) fail("AVX-512 kernels: an output no version reads");
    const V v = c.tern(xor3, early.at(o.key), effect.terms.at({o.pMove, o.pRot[0]}),
                       effect.terms.at({o.pMove, o.pRot[1]}), uses);
    if (sh.planeOutputs && !out.empty()) made[o.key.z] = {o.key, v};
    else
      for (int copy = 0; copy < o.copies; ++copy) result.push_back({o.key, v});
  }
  if (!made.empty()) {
    c.comment("the outputs moved into the versions the next round reads");
    std::vector<Key> keys;
    for (const auto &[key, count] : outCopies) keys.push_back(key);
    for (const Key &key : moveOrder(sh, keys, next)) {
      const Version &x = made.at(key.z);
      const int copies = outCopies.at(key);
      const V w = fr.transform(c, x.v, mod(long(key.rho) - x.key.rho, 64),
                               mod(long(key.f) - x.key.f, L), copies);
      for (int copy = 0; copy < copies; ++copy) result.push_back({key, w});
    }
  }
  return result;
}

Versions rounds(Frames &fr, Vec &c, Versions vs, std::vector<ChiKey> &k,
                unsigned first, const std::optional<std::vector<Key>> &last,
                Folds lastFolds, std::vector<double> *perRound) {
  const Shape &sh = fr.shape();
  for (unsigned i = first; i < vorn::kMaxRounds; ++i) {
    c.comment("round with RC[" + std::to_string(i) + "] = " + hex(vorn::RC[i]));
    const bool isLast = i + 1 == vorn::kMaxRounds;
    std::vector<ChiKey> next;
    std::vector<Key> out;
    Folds folds;
    if (isLast) folds = lastFolds;
    else folds.rc = vorn::RC[i + 1];
    if (isLast && last.has_value()) {
      out = *last;
    } else {
      next = chiKeys(sh, bestNextFrame(sh, k));
      out = keysRead(sh, next);
    }
    double before = 0;
    for (const Version &x : vs) before = std::max(before, c[x.v].ready);
    vs = round(fr, c, vs, k, out, folds, next);
    double after = 0;
    for (const Version &x : vs) after = std::max(after, c[x.v].ready);
    if (perRound) perRound->push_back(after - before);
    if (!isLast || !last.has_value()) k = next;
  }
  return vs;
}

}  // namespace vorn::gen::avx512
