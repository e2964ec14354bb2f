#pragma once
// Grid or free beats per tempo span: the final beat times and the TempoSeg list.
#include <span>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/grid_fit.h"
#include "analysis/tempo.h"

namespace tavrik {

struct MusicSpan {
  double start = 0.0;  // first frame within 45 dB of the loudest
  double end = 0.0;    // last such frame, at most the duration
};
MusicSpan find_music_span(const std::vector<float>& frame_db, double fps, double duration);
// The music span with its end brought back to the last onset: a pad or a
// reverb that rings on after the last hit holds the level but beats nothing.
MusicSpan find_rhythm_span(const std::vector<float>& frame_db, double fps, double duration,
                           const std::vector<Hit>& onsets);

// Where the first grid may begin: the first onset from 50 ms before the music
// start on, at most 0.5 s after it and never before 0. Music that starts within
// the first 10 frames, where the onset envelopes see nothing, starts the grid
// itself.
double grid_start_time(const std::vector<Hit>& onsets, double music_start, double fps);

struct SegmentFit {
  bool grid = false;
  double phase = 0.0, period = 0.0, residual_ms = 99.0, matched = 0.0;  // set when grid
};

// One fit per span from its candidate beats and the anchors around it; a grid
// segment has more than 40 % of its beats on an anchor, and a residual below
// 4 ms, 70 % of its beats on an anchor, or 90 % of its candidate beats within
// 35 ms of its lines.
std::vector<SegmentFit> fit_segments(const std::vector<TempoSpan>& spans, double fps, std::span<const double> beats,
                                     std::span<const BeatAnchor> anchors);

// Moves each boundary between two grid segments to the grid beat of the second
// that the anchors support best within 10 s. bounds holds one more time than fits.
void refine_segment_boundaries(std::vector<double>& bounds, const std::vector<SegmentFit>& fits,
                               std::span<const BeatAnchor> anchors);

struct BeatGrid {
  std::vector<double> beats;    // seconds, ascending
  std::vector<TempoSeg> tempo;  // one per span, from 0 to the duration
  MusicSpan music;              // the rhythm span the beats were laid out in
};

struct BeatGridInput {
  const std::vector<TempoSpan>& spans;
  double fps = 0.0;
  double duration = 0.0;
  const std::vector<float>& frame_db;
  const std::vector<Hit>& onsets;
  std::span<const double> candidates;
  std::span<const BeatAnchor> anchors;
};

BeatGrid emit_beats_and_tempo(const BeatGridInput& in, const std::vector<SegmentFit>& fits,
                              const std::vector<double>& bounds, double grid_start, const MusicSpan& music);

// The whole stage: music span, fits (each moved onto the onsets its drums
// start with, onset_shift), boundaries, beats and segments.
BeatGrid tempo_segments_and_beats(const BeatGridInput& in);

}  // namespace tavrik
