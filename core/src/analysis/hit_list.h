#pragma once
// Every hit joined into one time-ordered list, with the beat and bar positions it is read by.
#include <optional>
#include <span>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/drum_hits.h"
#include "analysis/hit_classes.h"

namespace tavrik {

// Fractional beat index of t on ascending beat times, the grid extended
// before the first and after the last beat by their intervals; 0 with fewer than 2 beats.
double beat_position(std::span<const double> beat_times, double t);

// The beat times of a beat list.
std::vector<double> beat_times(const std::vector<Beat>& beats);

// Index of the first section with start <= t < end; 0 when none holds t.
std::size_t section_at(const std::vector<Section>& sections, double t);

// The beat nearest below a beat position b, or the next when b rounds up to
// it, and the sixteenth of the bar that b rounds to there: 4 (n - 1) + q for
// sixteenth q of beat n. None when that beat is not in the list.
struct BarSlot {
  std::size_t beat = 0;
  unsigned slot = 0;
};
std::optional<BarSlot> bar_slot(const std::vector<Beat>& beats, double b);

// The labelled kicks, snares, claps and hats, the onsets and the bass hits
// with their beat positions, sorted by time.
std::vector<Hit> build_hit_list(const std::vector<Beat>& beats, LabelledHits labelled, std::vector<Hit> onsets,
                                std::vector<Hit> bass);

// The kicks of a time-ordered hit list moved to their starts, the k-th kick
// to starts[k], with their beat positions, the list sorted by time again; a
// list whose kicks are not as many as the starts is left as it is.
void move_kicks_to_starts(std::vector<Hit>& hits, std::span<const double> starts, const std::vector<Beat>& beats);

}  // namespace tavrik
