/*
 * Measures how far the high band's level jumps around each beat line and averages the jumps by the
 * line's place in a cycle of four, so that the summaries can compare alternate beats.
 */
#include "analysis/high_band.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace tavrik {
namespace {

constexpr double kRiseWindow_s = 0.04;  // a snare's noise reaches its level within this
constexpr std::int64_t kEarlyFrames = 2;  // the level may start rising this early, as an onset does

// The frame of t, clamped to [0, last].
std::int64_t frame_within(double t, double fps, std::int64_t last) {
  // The test is negated so that NaN also gives 0, and the upper bound is checked before the cast
  // so that a huge time cannot overflow it.
  const double f = std::round(t * fps);
  if (!(f > 0.0)) return 0;
  return f >= static_cast<double>(last) ? last : static_cast<std::int64_t>(f);
}

}  // namespace

float high_level_rise_at(double t, const BarInputs& in) {
  if (!in.high_level || in.high_level->empty()) return 0.0f;
  const std::vector<float>& level = *in.high_level;
  const std::int64_t last = static_cast<std::int64_t>(level.size()) - 1;
  const double w_s = kRiseWindow_s, early_s = static_cast<double>(kEarlyFrames) / in.fps;
  const std::int64_t before_lo = frame_within(t - w_s, in.fps, last), at = frame_within(t, in.fps, last);
  const std::int64_t after_lo = frame_within(t - early_s, in.fps, last), after_hi = frame_within(t + w_s, in.fps, last);
  float least = std::numeric_limits<float>::infinity(), most = -std::numeric_limits<float>::infinity();
  // Both ranges hold the frame of t even after clamping at the track's ends, so neither infinity
  // outlives its loop.
  for (std::int64_t g = before_lo; g <= at; ++g) least = std::min(least, level[static_cast<std::size_t>(g)]);
  for (std::int64_t g = after_lo; g <= after_hi; ++g) most = std::max(most, level[static_cast<std::size_t>(g)]);
  return std::max(0.0f, most - least);
}

float HighBand::mean() const { return (at[0] + at[1] + at[2] + at[3]) / static_cast<float>(kPositions); }

float HighBand::alternation() const { return std::fabs((at[0] + at[2]) - (at[1] + at[3])) / 2.0f; }

// One loud beat is not enough: rises 1, 4, 1, 1 give 0 here but an alternation of 1.5, while 1, 4,
// 2, 3 give 3 - 2 = 1.
float HighBand::on_both_beats() const {
  return std::max({0.0f, std::min(at[1], at[3]) - std::max(at[0], at[2]),
                   std::min(at[0], at[2]) - std::max(at[1], at[3])});
}

HighBand high_band(std::span<const double> lines, const BarInputs& in) {
  HighBand h;
  std::array<std::size_t, HighBand::kPositions> count{};
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // Position comes from the index alone, so a skipped line would shift every later one.
    h.at[k % HighBand::kPositions] += high_level_rise_at(lines[k], in);
    ++count[k % HighBand::kPositions];
  }
  // With fewer than four lines the unfilled positions stay 0, and mean() still counts them.
  for (std::size_t p = 0; p < HighBand::kPositions; ++p)
    if (count[p] > 0) h.at[p] /= static_cast<float>(count[p]);
  return h;
}

}  // namespace tavrik
