/*
 * Spreads a pad's presses among its targets in two steps. press_spread_keys writes a key into each
 * press, taken from its strength rank, its place on the beat grid or a hash, and pick_target_index
 * later reduces that key to an index below the target count. Both steps must use the same mode,
 * because strength keys are scaled from 0..999 while beat, bar and random keys wrap around. Turn
 * mode ignores the key and uses the caller's running count.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "rules/rules.h"

namespace tavrik {

namespace {

// Orders NaN before every number so that sorting stays well defined.
bool strength_less(float x, float y) {
  // Testing y first makes two NaNs equal; with x first, NaN would be less than itself, which
  // std::sort does not allow.
  if (std::isnan(y)) return false;
  if (std::isnan(x)) return true;
  return x < y;
}

// Mid-rank of s scaled to 0..999, so equal strengths share a key. In 0.2, 0.5, 0.5, 0.9 the value
// 0.5 has lo 1 and hi 3, giving 2 / 4 * 1000 = 500. `sorted` must not be empty.
std::uint32_t strength_key(std::span<const float> sorted, float s) {
  const auto lo = std::lower_bound(sorted.begin(), sorted.end(), s, strength_less) - sorted.begin();
  const auto hi = std::upper_bound(sorted.begin(), sorted.end(), s, strength_less) - sorted.begin();
  const double rank = static_cast<double>(lo + hi) / 2.0 / static_cast<double>(sorted.size()) * 1000.0;
  return static_cast<std::uint32_t>(std::clamp(std::floor(rank), 0.0, 999.0));
}

// The press time in whole milliseconds, halves away from zero, saturating.
std::int64_t time_ms(double t) {
  if (std::isnan(t)) return 0;
  const double ms = std::round(t * 1000.0);
  // The literal rounds to 2^63 as a double, one past the largest int64, so equality must saturate
  // too.
  if (ms >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

// FNV-1a over the pad id and then the eight bytes of the time, lowest first. The same pad and
// millisecond give the same key on every build.
std::uint32_t random_key(std::string_view pad_id, double t) {
  std::uint32_t h = 2166136261u;
  auto mix = [&h](unsigned char byte) {
    h ^= byte;
    h *= 16777619u;
  };
  for (char c : pad_id) mix(static_cast<unsigned char>(c));
  const std::uint64_t ms = static_cast<std::uint64_t>(time_ms(t));
  for (int i = 0; i < 8; ++i) mix(static_cast<unsigned char>(ms >> (8 * i)));
  return h;
}

}  // namespace

void press_spread_keys(const Analysis& analysis, std::vector<PressPoint>& presses, SpreadMode mode,
                       std::uint32_t spread_bars, std::string_view pad_id) {
  switch (mode) {
    case SpreadMode::Turn:
      for (PressPoint& p : presses) p.ti = 0;
      return;
    case SpreadMode::Strength: {
      std::vector<float> sorted;
      sorted.reserve(presses.size());
      for (const PressPoint& p : presses) sorted.push_back(p.s);
      std::sort(sorted.begin(), sorted.end(), strength_less);
      for (PressPoint& p : presses) p.ti = strength_key(sorted, p.s);
      return;
    }
    case SpreadMode::Beat:
    case SpreadMode::Bars: {
      const std::vector<double> times = beat_times_of(analysis);
      // At least 1, as the bar number is divided by it: bar 7 in groups of 2 gives key 3.
      const std::uint32_t group = std::max<std::uint32_t>(spread_bars, 1);
      for (PressPoint& p : presses) {
        const std::optional<BeatPosition> pos = beat_at_time(analysis, times, p.t);
        if (!pos) {
          p.ti = 0;
        } else if (mode == SpreadMode::Beat) {
          p.ti = pos->beat;
        } else {
          p.ti = pos->bar > 0 ? static_cast<std::uint32_t>(pos->bar) / group : 0;
        }
      }
      return;
    }
    case SpreadMode::Random:
      for (PressPoint& p : presses) p.ti = random_key(pad_id, p.t);
      return;
  }
}

std::uint32_t pick_target_index(SpreadMode mode, std::uint32_t key, std::uint32_t turn, std::uint32_t count,
                                std::optional<std::uint32_t> previous) {
  if (count == 0) return 0;
  switch (mode) {
    case SpreadMode::Turn:
      return turn % count;
    case SpreadMode::Strength: {
      // Widened to 64 bits so that the product cannot overflow; key 500 of 4 targets gives 2.
      const std::uint64_t i = static_cast<std::uint64_t>(std::min<std::uint32_t>(key, 999)) * count / 1000;
      return static_cast<std::uint32_t>(std::min<std::uint64_t>(count - 1, i));
    }
    case SpreadMode::Beat:
    case SpreadMode::Bars:
      return key % count;
    case SpreadMode::Random: {
      const std::uint32_t e = key % count;
      if (previous && count > 1 && *previous == e) {
        // The step is 1 to count - 1, so the result differs from `previous`. Key 65536 with 3
        // targets gives e = 1; if that was the previous index, the step is 2 and the result 0.
        const std::uint64_t next = static_cast<std::uint64_t>(*previous) + 1 + (key / 65536u) % (count - 1);
        return static_cast<std::uint32_t>(next % count);
      }
      return e;
    }
  }
  return 0;
}

}  // namespace tavrik
