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
  if (sh.effectFirst) {
    // Every lane move of the effect is on the critical path, where the
    // moves wait for one another: fewest of those first, then the rest.
    std::set<std::pair<unsigned, unsigned>> effectMoves;
    for (const OutputPlan &o : planOutputs(sh, k, p, out))
      if (o.pMove != 0) effectMoves.insert({o.pMove, o.pExtra});
    return 1000 * static_cast<unsigned>(effectMoves.size()) + moves + rots;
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

// Effect first: for every extra rotation q, E_q = rotl(P, t0 + q) ^
// rotl(P, t1 + q) (two rotations and an XOR, all on the critical path but
// issued together), then one lane move per frame. Half the lane moves and
// rotations of moves-first after the parity, for one XOR more on the path.
Effect effectFirst(Frames &fr, Vec &c, V P, const std::vector<OutputPlan> &plans,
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
    e.terms[key] = fr.transform(c, E.at(key.second), 0, key.first, n);
  return e;
}

}  // namespace

unsigned bestNextFrame(const Shape &sh, const std::vector<ChiKey> &k) {
  unsigned best = 0, bestCost = ~0u;
  for (unsigned p = 0; p < sh.lanes; ++p) {
    const auto next = keysRead(sh, chiKeys(sh, p));
    const unsigned cost = outputCost(sh, k, next);
    if (cost < bestCost) {
      best = p;
      bestCost = cost;
    }
  }
  return best;
}

Versions round(Frames &fr, Vec &c, Versions in, const std::vector<ChiKey> &k,
               const std::vector<Key> &out, const Folds &folds) {
  const Shape &sh = fr.shape();
  const unsigned L = sh.lanes, n = sh.planes;
  const unsigned p = parityFrame(sh, k);
  const auto plans = planOutputs(sh, k, p, out);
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
  const Effect effect =
      sh.effectFirst ? effectFirst(fr, c, P, plans, sh) : movesFirst(fr, c, P, plans);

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
      x = fr.transform(c, rotatedC.at(rk), 0, o.xMove, 1);
    }
    std::optional<Mem> rc;
    if (z == 0 && folds.rc.has_value()) rc = fr.row(*folds.rc, o.key.f, o.key.rho);
    std::optional<V> ff;
    if (plain.count(z)) ff = fr.transform(c, plain.at(z), o.key.rho, o.key.f, 1);
    if (sh.effectFirst) {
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
    if (!sh.effectFirst) {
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

Versions rounds(Frames &fr, Vec &c, Versions vs, std::vector<ChiKey> k,
                unsigned first, const std::vector<Key> &last, Folds lastFolds,
                std::vector<double> *perRound) {
  const Shape &sh = fr.shape();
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
      next = chiKeys(sh, bestNextFrame(sh, k));
      out = keysRead(sh, next);
      folds.rc = vorn::RC[i + 1];
    }
    double before = 0;
    for (const Version &x : vs) before = std::max(before, c[x.v].ready);
    vs = round(fr, c, vs, k, out, folds);
    double after = 0;
    for (const Version &x : vs) after = std::max(after, c[x.v].ready);
    if (perRound) perRound->push_back(after - before);
    k = next;
  }
  return vs;
}

}  // namespace vorn::gen::avx512
