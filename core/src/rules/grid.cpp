/*
 * Turns a time into a fractional beat index with beat_position, then either names the beat it
 * belongs to or moves it onto a subdivision, covering times outside the grid too.
 */
#include <algorithm>
#include <cmath>

#include "analysis/hit_list.h"
#include "rules/grid_math.h"
#include "rules/rules.h"

namespace tavrik {

using namespace rules_detail;

std::vector<double> beat_times_of(const Analysis& analysis) { return beat_times(analysis.beats); }

std::optional<BeatPosition> beat_at_time(const Analysis& analysis, std::span<const double> beat_times, double t) {
  const std::size_t n = std::min(analysis.beats.size(), beat_times.size());
  if (n < 2) return std::nullopt;
  const double f = beat_position(beat_times.first(n), t);
  const std::int64_t r = round_i(f);
  // Up to an eighth of a beat from the nearest beat still counts as on it: 3.9 gives index 4,
  // while 3.8 is offbeat and belongs to index 3.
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
  const double f = beat_position(b, t);
  std::int64_t k = floor_i(f);
  double q = static_cast<double>(round_i((f - static_cast<double>(k)) * divisions)) / divisions;
  // Rounding can reach the next beat: 2.9 in quarters gives q = 1, which becomes k = 3, q = 0.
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
  // From the last beat on, the last interval is repeated.
  return b[n - 1] + (kk + 1.0 - static_cast<double>(n) + q) * (b[n - 1] - b[n - 2]);
}

}  // namespace tavrik
