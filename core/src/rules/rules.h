#pragma once
// Pad rules: the presses a pad's rule picks from a track's analysis, the
// beat-grid arithmetic they share, and the spread keys and target indices
// that share a pad's presses among its targets. Pure functions, no state.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "analysis/analysis.h"
#include "model/pad.h"
#include "model/pad_rule.h"
#include "model/page_values.h"

namespace tavrik {

// The pad's presses in time order; every `ti` is 0. Never fails.
std::vector<PressPoint> evaluate_rules(const Analysis& analysis, const PadRule& rule);

// Where a time falls on the beat grid; `beat` is 0-based within the bar.
struct BeatPosition {
  std::int32_t bar = 0;
  std::uint8_t beat = 0;
  bool offbeat = false;
  friend bool operator==(const BeatPosition&, const BeatPosition&) = default;
};

// The `t` of every beat, in order.
std::vector<double> beat_times_of(const Analysis& analysis);

// Nothing when the analysis has fewer than 2 beats.
std::optional<BeatPosition> beat_at_time(const Analysis& analysis, std::span<const double> beat_times, double t);

// t moved onto the nearest of `divisions` (1, 2 or 4) parts of a beat;
// unchanged with fewer than 2 beat times.
double snap_to_grid(std::span<const double> beat_times, double t, double divisions);

// The upper strength limit of a rule: infinite when `max` is 0.999 or more
// or not finite, else the larger of `max` and `min`.
float rule_upper_bound(const PadRule& rule);

// Hits of one of `kinds` whose strength (by `strength_of`) lies in
// [rule.min, upper], kept to the section's groove when `pattern` is on;
// each gives a press at its time with the strength clamped to 0..1.
std::vector<PressPoint> select_hits(const Analysis& analysis, const PadRule& rule, float upper,
                                    std::span<const HitKind> kinds, float (*strength_of)(const Hit&));

// A candidate of the groove test: time, fractional beat position, strength.
struct GrooveCandidate {
  double t = 0.0;
  double b = 0.0;
  float s = 0.0f;
};

// One pass flag per candidate: whether it lies on a sixteenth of the bar
// that recurs in enough of its section's bars.
std::vector<bool> group_hits_by_bar_slot(const Analysis& analysis, std::span<const GrooveCandidate> candidates,
                                         bool snap);

// Writes the spread key `ti` of every press (in time order); nothing else changes.
void press_spread_keys(const Analysis& analysis, std::vector<PressPoint>& presses, SpreadMode mode,
                       std::uint32_t spread_bars, std::string_view pad_id);

// The target a press goes to among `count` targets. `turn` counts the pad's
// earlier presses on the same target list in this build; `previous` is the
// index its previous press on that list got.
std::uint32_t pick_target_index(SpreadMode mode, std::uint32_t key, std::uint32_t turn, std::uint32_t count,
                                std::optional<std::uint32_t> previous);

}  // namespace tavrik
