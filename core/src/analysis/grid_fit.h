#pragma once
// Drum anchors of the beats and constant-period grids fitted to them.
#include <optional>
#include <span>
#include <vector>

#include "analysis/analysis.h"

namespace tavrik {

struct BeatAnchor {
  double t = 0.0;  // seconds
  double w = 0.0;  // weight, positive
  bool operator==(const BeatAnchor&) const = default;
};

// Strong kicks (s > 0.3), each on the nearest onset within 10 ms when it is
// earlier, else, where at least half the strong kicks have none so near, on
// the latest onset above 0.5 up to 100 ms before it; and strong onsets
// (s > 0.3), sorted by time.
std::vector<BeatAnchor> build_beat_anchors(const std::vector<Hit>& kicks, const std::vector<Hit>& onsets);

struct GridFit {
  double phase = 0.0;         // a grid line; the others at phase + k * period
  double period = 0.0;        // seconds
  double residual_ms = 99.0;  // median anchor distance at the confirmed beats; 99 with none
  double matched = 0.0;       // share of the beats with an anchor within 15 ms of their grid line
  double candidates_on = 0.0;  // share of the beats within 35 ms of a grid line
};

// Largest weight of the anchors within tol of t; 0 when there is none.
double anchor_support(std::span<const BeatAnchor> anchors, double t, double tol);

// A grid fitted to the anchors by weighted least squares, starting from bpm
// and the phase of the beats (where they keep none, the anchors' best; where
// they keep one, the anchors' best near it of the phases that keep at least
// half as many beats near their lines as the best does);
// absent with fewer than 8 beats, no anchors or a fit that falls apart.
std::optional<GridFit> fit_beat_grid(std::span<const double> beats, std::span<const BeatAnchor> anchors, double bpm);

// How far to move a grid's lines from `from` to `to` so that they sit on the
// strong onsets (s > 0.5) that the drums start with: the median offset of
// each line's strongest such onset within a fifth of a beat (at most 100 ms),
// where at least half the lines have one within 10 ms of that median; 0 when
// fewer do, with fewer than 8 lines, or when the median is under 15 ms.
double onset_shift(double phase, double period, double from, double to, const std::vector<Hit>& onsets);

// How far to move the evenly spaced lines of a grid so that they sit on the
// named drum hits (time order), whose times are their attacks' starts: the
// median offset of each line's nearest strong hit (s > 0.5) within a fifth of
// a beat (at most 100 ms), under the same agreement as onset_shift. A wide-band onset can come 20-30 ms
// before a loud snare, or late on a kick whose peak trails its start, and a
// grid fitted to those sits off the drums all through a track.
double drum_hit_shift(std::span<const double> lines, const std::vector<Hit>& drums);

}  // namespace tavrik
