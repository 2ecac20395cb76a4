// The plan of deferred rotations of the lane kernels (lane_plan.h).
#include "kernelgen/lane_plan.h"

#include <map>

namespace vorn::gen {
namespace {

// What the lanes of column x whose offset is not t cost to rotate to t.
unsigned misfits(const Width &w, const std::vector<unsigned> &f, unsigned x, unsigned t,
                 const RotationCost &cost) {
  unsigned n = 0;
  for (unsigned y = 0; y < w.planes; ++y) {
    const unsigned bits = (f[w.at(x, y)] + 64 - t) % 64;
    if (bits != 0) n += cost(bits);
  }
  return n;
}

// The offsets worth trying for column x: the cheapest among its lanes'
// offsets first, at most `most` of them.
std::vector<unsigned> candidates(const Width &w, const std::vector<unsigned> &f, unsigned x,
                                 size_t most, const RotationCost &cost) {
  std::vector<std::pair<unsigned, unsigned>> seen;  // cost, offset
  for (unsigned y = 0; y < w.planes; ++y) {
    const unsigned t = f[w.at(x, y)];
    if (std::none_of(seen.begin(), seen.end(), [&](auto &p) { return p.second == t; }))
      seen.push_back({misfits(w, f, x, t, cost), t});
  }
  std::stable_sort(seen.begin(), seen.end(),
                   [](auto &a, auto &b) { return a.first < b.first; });
  std::vector<unsigned> out;
  for (size_t i = 0; i < seen.size() && i < most; ++i) out.push_back(seen[i].second);
  return out;
}

// Calls f(choice) for every choice of one entry per column.
void eachChoice(const std::vector<std::vector<unsigned>> &options,
                const std::function<void(const std::vector<unsigned> &)> &f) {
  std::vector<size_t> at(options.size(), 0);
  std::vector<unsigned> choice(options.size());
  for (;;) {
    for (size_t i = 0; i < options.size(); ++i) choice[i] = options[i][at[i]];
    f(choice);
    size_t i = 0;
    while (i < options.size() && ++at[i] == options[i].size()) at[i++] = 0;
    if (i == options.size()) return;
  }
}

// The round's offsets with the cheapest rotations, counting those of the
// next round's chi, or those that bring the lanes in `home` back to 0.
RoundPlan planRound(const Width &w, const std::vector<unsigned> &in,
                    const std::vector<bool> *home, const RotationCost &cost) {
  const unsigned L = w.lanes;
  auto rotation = [&](unsigned bits) { return bits % 64 == 0 ? 0 : cost(bits % 64); };
  std::vector<std::vector<unsigned>> chiOptions(L);
  for (unsigned x = 0; x < L; ++x) chiOptions[x] = candidates(w, in, x, 2, cost);
  RoundPlan best;
  eachChoice(chiOptions, [&](const std::vector<unsigned> &o) {
    unsigned chiCost = 0;
    for (unsigned x = 0; x < L; ++x) chiCost += misfits(w, in, x, o[x], cost);
    const std::vector<unsigned> b = rhoFrame(w, o);
    std::vector<std::vector<unsigned>> parityOptions(L);
    for (unsigned x = 0; x < L; ++x)
      parityOptions[x] = candidates(w, b, x, L > 4 ? 2 : 3, cost);
    eachChoice(parityOptions, [&](const std::vector<unsigned> &p) {
      unsigned total = chiCost;
      for (unsigned x = 0; x < L; ++x) {
        total += misfits(w, b, x, p[x], cost);
        const unsigned from = p[(x + L - 1) % L];
        for (unsigned t : w.t) total += rotation(from + t + 64 - p[x]);
      }
      const std::vector<unsigned> out = rhoFrame(w, p);
      if (home != nullptr) {
        for (unsigned i = 0; i < w.words(); ++i)
          if ((*home)[i]) total += rotation(out[i]);
      } else {
        for (unsigned x = 0; x < L; ++x)
          total += misfits(w, out, x, candidates(w, out, x, 1, cost)[0], cost);
      }
      if (total < best.rotations) best = {o, p, total};
    });
  });
  return best;
}

}  // namespace

Schedule planRounds(const Width &w, unsigned rounds,
                    const std::function<const std::vector<bool> *(unsigned)> &home,
                    const RotationCost &cost) {
  Schedule s;
  std::vector<unsigned> in(w.words(), 0);
  for (unsigned r = 0; r < rounds; ++r) {
    s.plan.push_back(planRound(w, in, home(r), cost));
    in = rhoFrame(w, s.plan.back().parity);
    if (const std::vector<bool> *h = home(r))
      for (unsigned i = 0; i < w.words(); ++i)
        if ((*h)[i]) in[i] = 0;
    s.target.push_back(in);
  }
  for (unsigned r = 0; r + 1 < rounds; ++r)
    for (unsigned i = 0; i < w.words(); ++i) {
      const std::vector<bool> *h = home(r);
      if (h == nullptr || !(*h)[i]) s.target[r][i] = s.plan[r + 1].chi[i % w.lanes];
    }
  return s;
}

namespace {

// A plan of a cycle of rounds as numbers: q[j][x] the offset of chi's
// column x in round j, p[j][x] that of parity column x; every rotation that
// they ask for is a term cost(value[a] + k - value[b]).
class CycleCost {
 public:
  CycleCost(const Width &w, unsigned rounds, const RotationCost &cost,
            const std::function<unsigned(const std::vector<RoundPlan> &)> &entry,
            unsigned repeats)
      : w_(w), P_(rounds), repeats_(repeats), cost_(cost), entry_(entry),
        touching_(2 * w.lanes * rounds),
        plans_(rounds, RoundPlan{std::vector<unsigned>(w.lanes), std::vector<unsigned>(w.lanes)}) {
    const unsigned L = w.lanes;
    for (unsigned j = 0; j < P_; ++j) {
      const unsigned before = (j + P_ - 1) % P_;
      for (unsigned x = 0; x < L; ++x)
        for (unsigned y = 0; y < w.planes; ++y) {
          // chi's lane (x, y) from parity column x + s_y of the round before
          add(p(before, x + w.s[y]), q(j, x), w.r[y]);
          // parity column x's lane y from chi's column x + s_y
          add(q(j, x + w.s[y]), p(j, x), w.r[y]);
        }
      for (unsigned x = 0; x < L; ++x)
        for (unsigned t : w.t) add(p(j, x + L - 1), p(j, x), t);
    }
  }
  unsigned variables() const { return static_cast<unsigned>(touching_.size()); }
  unsigned q(unsigned j, unsigned x) const { return 2 * w_.lanes * (j % P_) + x % w_.lanes; }
  unsigned p(unsigned j, unsigned x) const { return q(j, x) + w_.lanes; }
  // The rotations of the terms that read variable n, and the entry's.
  unsigned local(const std::vector<unsigned> &v, unsigned n) const {
    unsigned c = 0;
    for (unsigned i : touching_[n]) c += term(v, terms_[i]);
    return repeats_ * c + entryCost(v);
  }
  // The same for the terms that read any of `vars`.
  unsigned local(const std::vector<unsigned> &v, const std::vector<unsigned> &terms) const {
    unsigned c = 0;
    for (unsigned i : terms) c += term(v, terms_[i]);
    return repeats_ * c + entryCost(v);
  }
  std::vector<unsigned> termsOf(const std::vector<unsigned> &vars) const {
    std::vector<bool> in(terms_.size(), false);
    std::vector<unsigned> out;
    for (unsigned n : vars)
      for (unsigned i : touching_[n])
        if (!in[i]) in[i] = true, out.push_back(i);
    return out;
  }
  unsigned total(const std::vector<unsigned> &v) const {
    unsigned c = 0;
    for (const Term &t : terms_) c += term(v, t);
    return repeats_ * c + entryCost(v);
  }
  const std::vector<RoundPlan> &plans(const std::vector<unsigned> &v) const {
    for (unsigned j = 0; j < P_; ++j)
      for (unsigned x = 0; x < w_.lanes; ++x) {
        plans_[j].chi[x] = v[q(j, x)];
        plans_[j].parity[x] = v[p(j, x)];
      }
    return plans_;
  }

 private:
  struct Term {
    unsigned a, b, k;
  };
  void add(unsigned a, unsigned b, unsigned k) {
    touching_[a].push_back(static_cast<unsigned>(terms_.size()));
    if (b != a) touching_[b].push_back(static_cast<unsigned>(terms_.size()));
    terms_.push_back({a, b, k});
  }
  unsigned term(const std::vector<unsigned> &v, const Term &t) const {
    const unsigned bits = (v[t.a] + t.k + 64 - v[t.b]) % 64;
    return bits == 0 ? 0 : cost_(bits);
  }
  unsigned entryCost(const std::vector<unsigned> &v) const { return entry_(plans(v)); }

  const Width &w_;
  unsigned P_, repeats_;
  const RotationCost &cost_;
  const std::function<unsigned(const std::vector<RoundPlan> &)> &entry_;
  std::vector<Term> terms_;
  std::vector<std::vector<unsigned>> touching_;
  mutable std::vector<RoundPlan> plans_;
};

}  // namespace

Schedule planCycle(const Width &w, unsigned rounds, const RotationCost &cost,
                   const std::function<unsigned(const std::vector<RoundPlan> &)> &entry,
            unsigned repeats) {
  const CycleCost model(w, rounds, cost, entry, repeats);
  const unsigned n = model.variables(), L = w.lanes;
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto random = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return static_cast<unsigned>(seed >> 11);
  };
  // Each offset set to its cheapest value in turn, and each round's chi or
  // parity offsets (or both) turned together, until nothing gets cheaper.
  std::vector<std::pair<std::vector<unsigned>, std::vector<unsigned>>> turns;
  for (unsigned j = 0; j < rounds; ++j)
    for (unsigned part = 0; part < 3; ++part) {
      std::vector<unsigned> vars;
      for (unsigned x = 0; x < L; ++x) {
        if (part != 1) vars.push_back(model.q(j, x));
        if (part != 0) vars.push_back(model.p(j, x));
      }
      turns.push_back({vars, model.termsOf(vars)});
    }
  auto descend = [&](std::vector<unsigned> &v) {
    for (bool better = true; better;) {
      better = false;
      for (unsigned i = 0; i < n; ++i) {
        const unsigned old = v[i], before = model.local(v, i);
        unsigned best = old, bestCost = before;
        for (unsigned value = 0; value < 64; ++value) {
          v[i] = value;
          const unsigned c = model.local(v, i);
          if (c < bestCost) bestCost = c, best = value;
        }
        v[i] = best;
        if (bestCost < before) better = true;
      }
      for (unsigned t = 0; t < turns.size(); ++t) {
        const std::vector<unsigned> &vars = turns[t].first;
        const unsigned before = model.local(v, turns[t].second);
        unsigned bestTurn = 0, bestCost = before;
        for (unsigned d = 1; d < 64; ++d) {
          for (unsigned i : vars) v[i] = (v[i] + 1) % 64;
          const unsigned c = model.local(v, turns[t].second);
          if (c < bestCost) bestCost = c, bestTurn = d;
        }
        for (unsigned i : vars) v[i] = (v[i] + 1 + bestTurn) % 64;
        if (bestTurn != 0) better = true;
      }
    }
    return model.total(v);
  };
  // Iterated: a few offsets of the best plan so far set at random, and
  // descended again; from all zeros, and from the plans of the shorter
  // cycles whose length divides this one's, repeated.
  std::vector<unsigned> best(n, 0);
  unsigned bestCost = descend(best);
  const unsigned kicks = 50;  // more find nothing cheaper for these widths
  // (The shorter cycles' plans, without an entry, are the same for every
  // kernel of a width: planned once.)
  static std::map<std::pair<std::string, unsigned>, Schedule> shorterPlans;
  for (unsigned d = 1; d < rounds; ++d) {
    if (rounds % d != 0) continue;
    auto it = shorterPlans.find({w.prefix, d});
    if (it == shorterPlans.end())
      it = shorterPlans
               .emplace(std::make_pair(w.prefix, d),
                        planCycle(w, d, cost, [](const std::vector<RoundPlan> &) { return 0u; }))
               .first;
    const Schedule &shorter = it->second;
    std::vector<unsigned> v(n);
    for (unsigned j = 0; j < rounds; ++j)
      for (unsigned x = 0; x < L; ++x) {
        v[model.q(j, x)] = shorter.plan[j % d].chi[x];
        v[model.p(j, x)] = shorter.plan[j % d].parity[x];
      }
    const unsigned c = descend(v);
    if (c < bestCost) bestCost = c, best = v;
  }
  for (unsigned kick = 0; kick < kicks; ++kick) {
    std::vector<unsigned> v = best;
    for (unsigned k = 1 + random() % 4; k > 0; --k) v[random() % n] = random() % 64;
    const unsigned c = descend(v);
    if (c < bestCost) bestCost = c, best = v;
  }
  Schedule s;
  for (unsigned j = 0; j < rounds; ++j) {
    RoundPlan plan;
    for (unsigned x = 0; x < L; ++x) {
      plan.chi.push_back(best[model.q(j, x)]);
      plan.parity.push_back(best[model.p(j, x)]);
    }
    s.plan.push_back(plan);
  }
  for (unsigned j = 0; j < rounds; ++j) {
    std::vector<unsigned> t(w.words());
    for (unsigned i = 0; i < w.words(); ++i) t[i] = s.plan[(j + 1) % rounds].chi[i % L];
    s.target.push_back(t);
  }
  s.plan[0].rotations = bestCost;
  return s;
}

}  // namespace vorn::gen
