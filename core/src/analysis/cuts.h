#pragma once
// Cuts of the whole mix on the beat grid, and the real starts of the drops.
#include <span>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/onset_envelopes.h"

namespace tavrik {

// Median interval between consecutive beats, at least 0.1 s; 0.5 s with fewer than two beats.
double median_beat_period(const std::vector<Beat>& beats);

// x moved onto the nearest beat or half beat within 0.045 s; ties go to the
// later candidate. Needs at least two beat times.
double snap_to_half_beat(std::span<const double> beat_times, double x);

// The times of the downbeats, in order.
std::vector<double> downbeat_times(const std::vector<Beat>& beats);

// Low-band level in dB between two times, over at least one frame; -120 without frames.
float bar_power_db(const std::vector<float>& low_power, double fps, double x0, double x1);

// Levels of the bars between consecutive downbeats that lie within [A - 0.1, B + 0.1].
std::vector<float> drop_bar_levels(const std::vector<double>& downbeats, double A, double B, double fps,
                                   const std::vector<float>& low_power);

// Stretches where the mix falls by 12 dB or more and comes back, as cut events
// of strength 0.7 pulled onto the beat grid, in time order.
std::vector<Event> find_cuts(const std::vector<Beat>& beats, const std::vector<float>& frame_db, double fps,
                             double duration);

// Moves the start of each drop to the nearby downbeat where a cut ends or the
// bar level jumps up to the drop's, measuring both sections again.
void refine_drop_starts(std::vector<Section>& sections, const std::vector<double>& downbeats,
                        const std::vector<Event>& cuts, const BandEnvelopes& env, double fps);

}  // namespace tavrik
