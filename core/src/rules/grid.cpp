#include <algorithm>
#include <cmath>

#include "rules/grid_math.h"
#include "rules/rules.h"

namespace tavrik {

namespace rules_detail {

double fractional_beat(std::span<const double> b, double t) {
  const std::size_t n = b.size();
  const std::size_t i = static_cast<std::size_t>(std::upper_bound(b.begin(), b.end(), t) - b.begin());
  // Equal neighbouring beat times would divide by zero.
  constexpr double kMinStep = 0.000001;
  if (i == 0) return (t - b[0]) / std::max(b[1] - b[0], kMinStep);
  if (i == n) return static_cast<double>(n - 1) + (t - b[n - 1]) / std::max(b[n - 1] - b[n - 2], kMinStep);
  return static_cast<double>(i - 1) + (t - b[i - 1]) / std::max(b[i] - b[i - 1], kMinStep);
}

}  // namespace rules_detail

using namespace rules_detail;

std::vector<double> beat_times_of(const Analysis& analysis) {
  std::vector<double> times;
  times.reserve(analysis.beats.size());
  for (const Beat& beat : analysis.beats) times.push_back(beat.t);
  return times;
}

std::optional<BeatPosition> beat_at_time(const Analysis& analysis, std::span<const double> beat_times, double t) {
  const std::size_t n = std::min(analysis.beats.size(), beat_times.size());
  if (n < 2) return std::nullopt;
  const double f = fractional_beat(beat_times.first(n), t);
  const std::int64_t r = round_i(f);
  const bool off = std::abs(f - static_cast<double>(r)) > 0.125;
  const std::int64_t index = std::clamp<std::int64_t>(off ? floor_i(f) : r, 0, static_cast<std::int64_t>(n - 1));
  const Beat& beat = analysis.beats[static_cast<std::size_t>(index)];
  BeatPosition pos;
  pos.bar = beat.bar;
  pos.beat = static_cast<std::uint8_t>(beat.n == 0 ? 0 : beat.n - 1);
  pos.offbeat = off;
  return pos;
}

double snap_to_grid(std::span<const double> b, double t, double divisions) {
  const std::size_t n = b.size();
  if (n < 2) return t;
  const double f = fractional_beat(b, t);
  std::int64_t k = floor_i(f);
  double q = static_cast<double>(round_i((f - static_cast<double>(k)) * divisions)) / divisions;
  if (q >= 1.0) {
    k += 1;
    q = 0.0;
  }
  const double kk = static_cast<double>(k);
  if (k < 0) return b[0] + (kk + q) * (b[1] - b[0]);
  if (static_cast<std::uint64_t>(k) + 1 < n) {
    const std::size_t i = static_cast<std::size_t>(k);
    return b[i] + q * (b[i + 1] - b[i]);
  }
  return b[n - 1] + (kk + 1.0 - static_cast<double>(n) + q) * (b[n - 1] - b[n - 2]);
}

}  // namespace tavrik
