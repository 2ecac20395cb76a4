// The plan of deferred rotations of the lane kernels (lane_plan.h).
#include "kernelgen/lane_plan.h"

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

}  // namespace vorn::gen
