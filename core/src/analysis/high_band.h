#pragma once
// The high band's rises at the beats. A snare's or clap's noise raises the
// 4-16 kHz level whatever the classifier named it, a kick's hardly does: the
// rises tell the backbeat from the kicks where the labels cannot be trusted.
#include <array>
#include <cstddef>
#include <span>

#include "analysis/downbeats.h"

namespace tavrik {

// How far the high band's level rises at t: its most from 2 frames before t
// to 40 ms after, less its least over the 40 ms before; 0 without it.
float high_level_rise_at(double t, const BarInputs& in);

// The mean rise at the lines of each position in a bar of four, the first
// line at position 0.
struct HighBand {
  static constexpr std::size_t kPositions = 4;
  std::array<float, kPositions> at{};
  float mean() const;
  // How far the rises alternate from line to line, either way.
  float alternation() const;
  // How far both beats of a backbeat rise above the higher of the other two.
  float on_both_beats() const;
};
HighBand high_band(std::span<const double> lines, const BarInputs& in);

}  // namespace tavrik
