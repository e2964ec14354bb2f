#include "analysis/track_model.h"

#include <cmath>

#include "dsp/lanes.h"

namespace tavrik {
namespace {

constexpr std::size_t kMostTaught = 1024;  // of each side
constexpr int kPasses = 50;
constexpr float kStep = 1.0f;
// The weights' penalty, as a share of the moments taught: the features are
// many beside a track's sure moments.
constexpr float kPenalty = 10.0f;

std::vector<std::size_t> evenly(const std::vector<std::size_t>& v, std::size_t most) {
  if (v.size() <= most) return v;
  const std::size_t step = (v.size() + most - 1) / most;
  std::vector<std::size_t> out;
  for (std::size_t k = 0; k < v.size(); k += step) out.push_back(v[k]);
  return out;
}

float logistic(float a) { return 1.0f / (1.0f + std::exp(-a)); }

}  // namespace

TrackModel fit_track_model(const std::vector<float>& rows, std::size_t dims, const std::vector<std::size_t>& sure,
                           const std::vector<std::size_t>& ruled_out) {
  TrackModel m;
  if (sure.size() < kLeastSureMoments || ruled_out.size() < kLeastSureMoments || dims == 0) return m;
  const std::vector<std::size_t> pos = evenly(sure, kMostTaught), neg = evenly(ruled_out, kMostTaught);
  struct Taught {
    const float* row;
    float target, weight;
  };
  std::vector<Taught> taught;
  const float pos_weight = static_cast<float>(neg.size()) / static_cast<float>(pos.size());
  for (std::size_t k : pos) taught.push_back({rows.data() + k * dims, 1.0f, pos_weight});
  for (std::size_t k : neg) taught.push_back({rows.data() + k * dims, 0.0f, 1.0f});
  const float total_weight = 2.0f * static_cast<float>(neg.size());
  const float shrink = kPenalty / static_cast<float>(taught.size());
  // The taught rows four at a time, feature by feature: four of a pass's
  // sums go side by side in the lanes of one vector, each lane adding in
  // the order of the features as a sum of its own would.
  constexpr std::size_t kLanes = 4;
  const std::size_t groups = (taught.size() + kLanes - 1) / kLanes;
  std::vector<dsp::Lanes> columns(groups * dims);
  for (std::size_t t = 0; t < taught.size(); ++t)
    for (std::size_t i = 0; i < dims; ++i) columns[t / kLanes * dims + i][t % kLanes] = taught[t].row[i];
  std::vector<float> sums(groups * kLanes);
  m.w.assign(dims, 0.0f);
  std::vector<float> grad(dims);
  for (int pass = 0; pass < kPasses; ++pass) {
    const float* const w = m.w.data();
    for (std::size_t g = 0; g < groups; ++g) {
      const dsp::Lanes* const column = columns.data() + g * dims;
      dsp::Lanes a = dsp::Lanes{} + m.b;
      for (std::size_t i = 0; i < dims; ++i) a += (dsp::Lanes{} + w[i]) * column[i];
      dsp::store_lanes(sums.data() + g * kLanes, a);
    }
    grad.assign(dims, 0.0f);
    float grad_b = 0.0f;
    for (std::size_t k = 0; k < taught.size(); ++k) {
      const Taught& t = taught[k];
      const float g = (logistic(sums[k]) - t.target) * t.weight;
      // Each feature's gradient on its own, four features a vector.
      float* const gr = grad.data();
      std::size_t i = 0;
      for (; i + kLanes <= dims; i += kLanes)
        dsp::store_lanes(gr + i, dsp::load_lanes(gr + i) + (dsp::Lanes{} + g) * dsp::load_lanes(t.row + i));
      for (; i < dims; ++i) gr[i] += g * t.row[i];
      grad_b += g;
    }
    for (std::size_t i = 0; i < dims; ++i) m.w[i] -= kStep * (grad[i] / total_weight + shrink * m.w[i]);
    m.b -= kStep * grad_b / total_weight;
  }
  m.fit = true;
  return m;
}

float track_model_odds(const TrackModel& m, const float* row) {
  if (!m.fit) return 0.0f;
  float a = m.b;
  for (std::size_t i = 0; i < m.w.size(); ++i) a += m.w[i] * row[i];
  return logistic(a);
}

}  // namespace tavrik
