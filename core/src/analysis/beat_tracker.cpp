#include "analysis/beat_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "analysis/drum_hits.h"
#include "analysis/toolkit.h"
#include "dsp/filters.h"
#include "dsp/stop.h"

namespace tavrik {
namespace {

constexpr double kSecondsPerMinute = 60.0;
constexpr double kLeastDeviation = 1e-9;       // a flat envelope is not blown up
constexpr std::size_t kFewestFrames = 3;       // a peak needs a frame either side
constexpr double kSmoothingPerBeat = 0.03125;  // the smoothing width, 1/32 of the middle beat
constexpr double kTightness = 100.0;           // how hard a chain holds to the local tempo
constexpr std::size_t kFramesPerStopPoint = 4096;  // some milliseconds of the chain search

// Expected beat spacing in frames; 0 where no span covers the frame.
std::vector<double> frame_periods(const std::vector<TempoSpan>& spans, std::size_t n, double fps) {
  std::vector<double> period(n, 0.0);
  for (const TempoSpan& s : spans) {
    const std::size_t a = std::min(s.start_frame, n);
    const std::size_t e = std::min(s.end_frame, n);
    double p = (fps * kSecondsPerMinute) / s.bpm;
    // A span without a usable tempo (0 BPM from a zero hint) leaves its frames uncovered.
    if (!(p > 0.0) || !std::isfinite(p)) p = 0.0;
    for (std::size_t i = a; i < e; ++i) period[i] = p;
  }
  return period;
}

// Divided by the population standard deviation (at least 1e-9), not centred.
std::vector<float> scaled_by_deviation(const std::vector<float>& x) {
  const double n = static_cast<double>(x.size());
  double sum = 0.0;
  for (float v : x) sum += v;
  const double mean = sum / n;
  double sq = 0.0;
  for (float v : x) sq += (v - mean) * (v - mean);
  const double sd = std::sqrt(sq / n);
  const double s = sd > kLeastDeviation ? sd : kLeastDeviation;
  std::vector<float> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = static_cast<float>(x[i] / s);
  return out;
}

// kTightness ln(d / p)^2 for whole frame distances d at one period p: each
// value is the one the chain search would take at that distance, made once.
class Penalties {
 public:
  // Values for distances 0 .. most at `period`.
  const double* at(double period, std::size_t most) {
    if (period != period_) {
      period_ = period;
      by_distance_.clear();
    }
    while (by_distance_.size() <= most) {
      const double l = std::log(static_cast<double>(by_distance_.size()) / period_);
      by_distance_.push_back(kTightness * l * l);
    }
    return by_distance_.data();
  }

 private:
  double period_ = 0.0;
  std::vector<double> by_distance_;
};

}  // namespace

std::vector<double> track_beats(const std::vector<float>& envelope, const std::vector<TempoSpan>& spans, double fps) {
  const std::size_t n = envelope.size();
  if (n < kFewestFrames) return {};
  const std::vector<double> period = frame_periods(spans, n, fps);
  const std::vector<float> b =
      dsp::gaussian_smooth(scaled_by_deviation(envelope), static_cast<float>(period[n / 2] * kSmoothingPerBeat));

  std::vector<double> score(n);
  std::vector<std::int64_t> back(n, -1);
  Penalties penalties;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % kFramesPerStopPoint == 0) dsp::stop_point();
    const double p = period[i];
    const double x = static_cast<double>(i);
    score[i] = b[i];
    if (!(p > 0.0) || x - 0.5 * p < 0.0) continue;
    const std::size_t hi = i == 0 ? 0 : std::min(round_index(x - 0.5 * p), i - 1);
    const std::size_t lo = round_index(std::max(x - 2.0 * p, 0.0));
    if (lo > hi) continue;
    std::size_t best = lo;
    double best_v = 0.0;
    const double* penalty = penalties.at(p, i - lo);
    for (std::size_t j = lo; j <= hi; ++j) {
      const double v = score[j] - penalty[i - j];
      if (j == lo || v > best_v) {
        best = j;
        best_v = v;
      }
    }
    if (!(best_v > 0.0)) continue;
    score[i] = best_v + b[i];
    back[i] = static_cast<std::int64_t>(best);
  }

  std::vector<std::size_t> maxima;
  for (std::size_t k = 1; k + 1 < n; ++k)
    if (score[k] > score[k - 1] && score[k] >= score[k + 1]) maxima.push_back(k);
  if (maxima.empty()) return {};
  std::vector<double> peak_scores;
  peak_scores.reserve(maxima.size());
  for (std::size_t k : maxima) peak_scores.push_back(score[k]);
  const double m = median_of(std::move(peak_scores));
  std::size_t end = maxima.back();
  for (std::size_t i = maxima.size(); i-- > 0;)
    if (score[maxima[i]] >= 0.5 * m) {
      end = maxima[i];
      break;
    }

  std::vector<std::size_t> chain;
  for (std::int64_t f = static_cast<std::int64_t>(end); f >= 0; f = back[static_cast<std::size_t>(f)])
    chain.push_back(static_cast<std::size_t>(f));
  std::reverse(chain.begin(), chain.end());

  double sq = 0.0;
  for (std::size_t f : chain) sq += static_cast<double>(b[f]) * b[f];
  const double threshold = 0.5 * std::sqrt(sq / static_cast<double>(chain.size()));
  std::size_t first = 0, last = chain.size() - 1;
  for (std::size_t i = 0; i < chain.size(); ++i)
    if (b[chain[i]] > threshold) {
      first = i;
      break;
    }
  for (std::size_t i = chain.size(); i-- > 0;)
    if (b[chain[i]] > threshold) {
      last = i;
      break;
    }
  last = std::max(last, first);

  std::vector<double> beats;
  beats.reserve(last - first + 1);
  for (std::size_t i = first; i <= last; ++i) {
    const std::size_t f = chain[i];
    beats.push_back((static_cast<double>(f) + subframe_offset(b, f)) / fps);
  }
  return beats;
}

}  // namespace tavrik
