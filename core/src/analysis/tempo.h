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

// The octave a tempo is folded into when it scores well enough there: [88, 176) BPM.
bool in_preferred_octave(double bpm);

// The best-scoring tempo of an onset envelope: without a hint, searched over
// [min_bpm, max_bpm] under a log-normal preference around centre (width in
// octaves) and folded into [88, 176) when that scores well enough; with a hint,
// the best within 1.5 % of it.
TempoEstimate estimate_tempo(const std::vector<float>& E, double fps, double min_bpm, double max_bpm, double centre,
                             double width, std::optional<double> hint);

// The detrended envelope's autocorrelation, out to four beats at min_bpm.
std::vector<float> tempo_autocorrelation(const std::vector<float>& E, double fps, double min_bpm);
// estimate_tempo on an autocorrelation made by tempo_autocorrelation.
TempoEstimate estimate_tempo_from(const std::vector<float>& a, double fps, double min_bpm, double max_bpm,
                                  double centre, double width, std::optional<double> hint);

// A bar whose strongest accent falls on the "and" of a beat makes the comb
// prefer two thirds of the tempo, which the octave rule cannot undo. Gives
// 1.5 G when that lies in range and in [88, 176), the autocorrelation is larger
// at a third of G's beat than at half of it, and the comb at 1.5 G keeps at
// least 0.7 of its score at G; otherwise G.
double prefer_three_halves(const std::vector<float>& a, double fps, double min_bpm, double max_bpm, double G);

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
  bool stepped = false;  // split from the run before at a step of tempo: joined to it only when nearly equal
};

// The centre each window's tempo is searched around and folded toward: G,
// or in a long mix the tempo of the part around the window.
struct TempoCentres {
  double global_bpm = 0.0;
  std::size_t first_frame = 0;  // centre of the first block
  std::size_t step_frames = 0;  // between block centres; 0 when there are none
  std::vector<double> bpm;      // per block
  double at(std::size_t frame) const;  // of the block nearest the frame
};
TempoCentres block_centres(const std::vector<float>& C, double fps, double min_bpm, double max_bpm, double G);

// Splits runs where the tempo steps by 0.8 % or more and stays on each side
// (see kStepSpread); the later part is marked stepped.
std::vector<TempoRun> split_steps(const std::vector<TempoRun>& runs, const std::vector<TempoWindow>& windows,
                                  const std::vector<double>& smoothed);

// b halved or doubled, three times over, while it lies more than 1.45 times
// away from g.
double fold_toward(double b, double g);
// Median; of an even count the mean of the middle two; 0 for none.
double median_of(std::vector<double> v);
// Runs of windows whose smoothed tempi stay within 2.5 % (in ln) of the
// median of their run; a silent window (score 0) extends the run it is in.
std::vector<TempoRun> group_runs(const std::vector<TempoWindow>& windows, const std::vector<double>& smoothed,
                                 double global_bpm);
// Merges every run of fewer than 8 windows into a neighbour while two or more remain.
void merge_short_runs(std::vector<TempoRun>& runs);
// Spans of the runs, neighbours within 2 % of each other joined (0.4 % when
// the later one stepped); the last ends at N.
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
