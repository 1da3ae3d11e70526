// Timing a job beside a peer's doing the same work: pairs run alternately, so both see the
// same machine, and the figures are medians and ranges over the pairs.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace benchpairs {

template <typename Fn>
double Seconds(Fn& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct PairFigures {
  double ours = 0, peer = 0;            // median seconds of one run
  double ratio = 0, ratio_lo = 0, ratio_hi = 0;  // ours / peer per pair: median, least, most
};

// `pairs` pairs; in each, the best of `runs` calls of each job, peer first on even pairs and
// ours first on odd ones.
template <typename Ours, typename Peer>
PairFigures TimePairs(int pairs, int runs, Ours ours, Peer peer) {
  std::vector<double> t_ours, t_peer, ratios;
  auto best = [runs](auto& fn) {
    double b = 1e30;
    for (int i = 0; i < runs; ++i) b = std::min(b, Seconds(fn));
    return b;
  };
  for (int p = 0; p < pairs; ++p) {
    double a, b;
    if (p % 2) {
      a = best(ours);
      b = best(peer);
    } else {
      b = best(peer);
      a = best(ours);
    }
    t_ours.push_back(a);
    t_peer.push_back(b);
    ratios.push_back(a / b);
  }
  PairFigures f;
  f.ours = Median(t_ours);
  f.peer = Median(t_peer);
  f.ratio = Median(ratios);
  f.ratio_lo = *std::min_element(ratios.begin(), ratios.end());
  f.ratio_hi = *std::max_element(ratios.begin(), ratios.end());
  return f;
}

}  // namespace benchpairs
