#pragma once
// Grid lines and beat anchors of the tempo segment tests.
#include <algorithm>
#include <vector>

#include "analysis/grid_fit.h"

namespace beat_grids {

// The lines phase + k * period within [from, to).
inline std::vector<double> grid(double phase, double period, double from, double to) {
  std::vector<double> g;
  for (double t = phase; t < to; t += period)
    if (t >= from) g.push_back(t);
  return g;
}

// An anchor of weight w at each time, sorted.
inline std::vector<tavrik::BeatAnchor> anchors_at(const std::vector<double>& ts, double w = 1.0) {
  std::vector<tavrik::BeatAnchor> a;
  for (double t : ts) a.push_back({t, w});
  std::sort(a.begin(), a.end(), [](const tavrik::BeatAnchor& x, const tavrik::BeatAnchor& y) { return x.t < y.t; });
  return a;
}

}  // namespace beat_grids
