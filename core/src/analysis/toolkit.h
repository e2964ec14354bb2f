#pragma once
// Analysis helpers over the filter bank and per-frame curves.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/filters.h"
#include "model/kinds.h"

namespace tavrik {

// A double turned into a list index: rounded (halves away from zero), floored,
// ceiled or truncated; negative values and NaN give 0, too-large ones saturate.
std::size_t round_index(double v);
std::size_t floor_index(double v);
std::size_t ceil_index(double v);
std::size_t trunc_index(double v);

// The largest of the values that are not NaN, and `least` at least.
float largest_of(const std::vector<float>& x, float least);

// Hit strengths from raw values: a value over the 98th percentile of the list
// (at least 0.000001), limited to 0..1.
struct StrengthScale {
  explicit StrengthScale(const std::vector<float>& values);
  float operator()(float v) const;
  float top = 1.0f;
};

// A hit time moved to where its envelope rises through a quarter of the way
// (a kick: a tenth) from the valley before the peak to the peak. For a kick
// whose envelope is still rising past the search window, the valley is the
// window's lowest level and the rise its first crossing of that level.
double refine_onset_time(const dsp::FilterBank& bank, double t, HitKind kind);
// The same at a given share of the rise.
inline constexpr float kRiseShare = 0.25f;
double refine_onset_time(const dsp::FilterBank& bank, double t, HitKind kind, float share);

// No two drum hits of one class closer than this: the candidates, the labels
// and the kicks moved to their starts.
inline constexpr double kHitGap_s = 0.02;

// Spans of a track with markers in them and a per-frame value list.
struct SpanContext {
  std::span<const double> starts;        // span start times
  std::size_t span_count = 0;
  double end = 0.0;                      // end of the last span
  std::span<const double> marker_times;  // the markers' times in seconds
  double fps = 0.0;
  std::span<const float> values;         // one per frame
};

// Mean of the values over span i, cut at the earliest marker past its first quarter.
float bar_level(const SpanContext& ctx, std::size_t i);

}  // namespace tavrik
