#pragma once
// Global tempo and the stretches of steady tempo of a track.
#include <cstddef>
#include <optional>
#include <vector>

#include "analysis/onset_envelopes.h"

namespace tavrik {

struct TempoEstimate {
  double bpm = 0.0;
  double score = 0.0;
};

// The best-scoring tempo of an onset envelope: without a hint, searched over
// [min_bpm, max_bpm] under a log-normal preference around centre (width in
// octaves) and folded into [88, 176) when that scores well enough; with a hint,
// the best within 1.5 % of it.
TempoEstimate estimate_tempo(const std::vector<float>& E, double fps, double min_bpm, double max_bpm, double centre,
                             double width, std::optional<double> hint);

// Frames [start_frame, end_frame) of steady tempo.
struct TempoSpan {
  std::size_t start_frame = 0;
  std::size_t end_frame = 0;
  double bpm = 0.0;
  bool operator==(const TempoSpan&) const = default;
};

struct TempoWindow {
  std::size_t centre_frame = 0;
  double bpm = 0.0;
  double score = 0.0;
};

// Windows [first_window, end_window) and the tempi they gathered.
struct TempoRun {
  std::size_t first_window = 0;
  std::size_t end_window = 0;
  std::vector<double> bpms;
};

// b halved or doubled, three times over, while it lies more than 1.45 times
// away from g.
double fold_toward(double b, double g);
// Median; of an even count the mean of the middle two; 0 for none.
double median_of(std::vector<double> v);
// Merges every run of fewer than 8 windows into a neighbour while two or more remain.
void merge_short_runs(std::vector<TempoRun>& runs);
// Spans of the runs, neighbours within 2 % of each other joined; the last ends at N.
std::vector<TempoSpan> runs_to_spans(const std::vector<TempoRun>& runs, const std::vector<TempoWindow>& windows,
                                     std::size_t N, double global_bpm);

struct TempoResult {
  double fps = 0.0;                  // frames per second
  std::vector<float> onset;          // combined onset envelope: smoothed full band plus half the kick band
  std::vector<TempoSpan> spans;      // in time order, never empty
};

TempoResult estimate_tempo_spans(const BandEnvelopes& env, double r, std::size_t hop, std::optional<double> bpm_hint,
                                 double min_bpm, double max_bpm);

}  // namespace tavrik
