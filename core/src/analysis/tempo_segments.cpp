#include "analysis/tempo_segments.h"

#include <algorithm>
#include <cmath>

#include "analysis/toolkit.h"
#include "dsp/filters.h"

namespace tavrik {
namespace {

// The onset envelopes add nothing before this frame, so a hit in the track's
// first frames gives no onset.
constexpr double kBlindFrames = 10.0;
// The first grid line within this much before 0 is the beat at 0: the fitted
// phase can put a track's first beat a fraction of a millisecond early.
constexpr double kEarlyFirstLineS = 0.015;
// A segment is a grid when its anchors confirm it: more than 40 % of its beats
// on an anchor, their median distance under 4 ms. Drums in a mix blur their
// onsets past that while the tempo holds; then the grid stands when 70 % of
// its lines have an anchor, or 70 % of the tracker's own beats are on them:
// in a dense song the tracker loses the beat in places where the grid holds.
constexpr double kLeastMatched = 0.4;
constexpr double kMostResidual_ms = 4.0;
constexpr double kMostlyMatched = 0.7;
constexpr double kCandidatesOnGrid = 0.7;
// The grid's lines within half a beat of the music's end, or after it, need
// a hit on them: the sound of the last bar rings on past its last beat.
constexpr double kLastLineHit_s = 0.03;

template <class T, class Key>
std::span<const T> within(std::span<const T> xs, double lo, double hi, Key key) {
  auto a = std::lower_bound(xs.begin(), xs.end(), lo, [&](const T& x, double v) { return key(x) < v; });
  auto b = std::lower_bound(a, xs.end(), hi, [&](const T& x, double v) { return key(x) < v; });
  return {a, b};
}

std::span<const double> beats_in(std::span<const double> beats, double lo, double hi) {
  return within(beats, lo, hi, [](double t) { return t; });
}

std::span<const BeatAnchor> anchors_in(std::span<const BeatAnchor> anchors, double lo, double hi) {
  return within(anchors, lo, hi, [](const BeatAnchor& a) { return a.t; });
}

// The anchor of greatest weight (the later of equals) within 30 ms of q, or q.
double snap_to_anchor(std::span<const BeatAnchor> anchors, double q) {
  const BeatAnchor* best = nullptr;
  for (const BeatAnchor& a : anchors_in(anchors, q - 0.03, q + 0.03))
    if (std::fabs(a.t - q) < 0.03 && (!best || a.w >= best->w)) best = &a;
  return best ? best->t : q;
}

}  // namespace

MusicSpan find_music_span(const std::vector<float>& frame_db, double fps, double duration) {
  const float threshold = largest_of(frame_db, -200.0f) - 45.0f;
  MusicSpan m{0.0, duration};
  for (std::size_t i = 0; i < frame_db.size(); ++i)
    if (frame_db[i] > threshold) {
      m.start = static_cast<double>(i) / fps;
      break;
    }
  for (std::size_t j = frame_db.size(); j-- > 0;)
    if (frame_db[j] > threshold) {
      m.end = std::min(duration, static_cast<double>(j) / fps);
      break;
    }
  return m;
}

MusicSpan find_rhythm_span(const std::vector<float>& frame_db, double fps, double duration,
                           const std::vector<Hit>& onsets) {
  MusicSpan m = find_music_span(frame_db, fps, duration);
  if (!onsets.empty() && onsets.back().t > m.start) m.end = std::min(m.end, onsets.back().t);
  return m;
}

double grid_start_time(const std::vector<Hit>& onsets, double music_start, double fps) {
  if (music_start < kBlindFrames / fps) return std::max(0.0, music_start);
  double K = music_start;
  for (const Hit& h : onsets)
    if (h.t >= music_start - 0.05) {
      K = h.t;
      break;
    }
  return std::max(0.0, std::min(K, music_start + 0.5));
}

std::vector<SegmentFit> fit_segments(const std::vector<TempoSpan>& spans, double fps, std::span<const double> beats,
                                     std::span<const BeatAnchor> anchors) {
  std::vector<SegmentFit> fits;
  fits.reserve(spans.size());
  for (const TempoSpan& s : spans) {
    const double ts = static_cast<double>(s.start_frame) / fps;
    const double te = static_cast<double>(s.end_frame) / fps;
    const std::optional<GridFit> fit =
        fit_beat_grid(beats_in(beats, ts, te), anchors_in(anchors, ts - 0.05, te + 0.05), s.bpm);
    SegmentFit f;
    if (fit && fit->matched > kLeastMatched &&
        (fit->residual_ms < kMostResidual_ms || fit->matched >= kMostlyMatched ||
         fit->candidates_on >= kCandidatesOnGrid)) {
      f.grid = true;
      f.phase = fit->phase;
      f.period = fit->period;
      f.residual_ms = fit->residual_ms;
      f.matched = fit->matched;
    }
    fits.push_back(f);
  }
  return fits;
}

void refine_segment_boundaries(std::vector<double>& bounds, const std::vector<SegmentFit>& fits,
                               std::span<const BeatAnchor> anchors) {
  for (std::size_t i = 0; i + 1 < fits.size(); ++i) {
    const SegmentFit& a = fits[i];
    const SegmentFit& b = fits[i + 1];
    if (!a.grid || !b.grid) continue;
    const double B = bounds[i + 1];
    const std::vector<double> G1 = dsp::grid_times(a.phase, a.period, B - 10.0, B + 10.0);
    const std::vector<double> G2 = dsp::grid_times(b.phase, b.period, B - 10.0, B + 10.0);
    std::vector<double> s1, s2;
    for (double g : G1) s1.push_back(anchor_support(anchors, g, 0.015));
    for (double g : G2) s2.push_back(anchor_support(anchors, g, 0.015));
    // A boundary stays after the start of segment i and before the end of
    // segment i + 1, so that no segment is turned inside out.
    const double lo = bounds[i], hi = bounds[i + 2];
    bool found = false;
    double best_c = 0.0, best = 0.0;
    for (double c : G2) {
      if (!(c - 0.0001 > lo && c - 0.0001 < hi)) continue;
      double score = 0.0;
      for (std::size_t k = 0; k < G1.size(); ++k)
        if (G1[k] < c - 0.5 * a.period) score += s1[k];
      for (std::size_t k = 0; k < G2.size(); ++k)
        if (G2[k] >= c - 1e-6) score += s2[k];
      if (!found || score > best) {
        found = true;
        best = score;
        best_c = c;
      }
    }
    bounds[i + 1] = (found ? best_c : B) - 0.0001;
  }
}

BeatGrid emit_beats_and_tempo(const BeatGridInput& in, const std::vector<SegmentFit>& fits,
                              const std::vector<double>& bounds, double grid_start, const MusicSpan& music) {
  BeatGrid out;
  out.music = music;
  std::vector<double>& beats = out.beats;
  const std::size_t n = fits.size();
  for (std::size_t i = 0; i < n; ++i) {
    const double s = bounds[i], e = bounds[i + 1];
    const bool first = i == 0, last = i + 1 == n;
    const SegmentFit& f = fits[i];
    if (f.grid) {
      const double from = first ? grid_start : s;
      const double to = last ? music.end : e;
      const double k_first = std::ceil((from - f.phase) / f.period - (first ? 0.3 : 0.0));
      const double k_last = std::floor((to - f.phase) / f.period + (last ? 0.3 : -0.5));
      for (double k = k_first; k <= k_last; k += 1.0) {
        double t = f.phase + k * f.period;
        if (first && t < 0.0 && t > -kEarlyFirstLineS) t = 0.0;
        if (last && t > to - 0.5 * f.period && anchor_support(in.anchors, t, kLastLineHit_s) <= 0.0) break;
        if (t >= 0.0 && t < in.duration && (beats.empty() || t - beats.back() > 0.5 * f.period))
          beats.push_back(t);
      }
      out.tempo.push_back({s, e, 60.0 / f.period, true, f.residual_ms});
      continue;
    }
    const std::span<const double> qs = beats_in(in.candidates, s, e);
    std::vector<double> intervals;
    for (std::size_t k = 0; k < qs.size(); ++k) {
      const double t = snap_to_anchor(in.anchors, qs[k]);
      if (beats.empty() || t - beats.back() > 0.15) beats.push_back(t);
      if (k > 0) intervals.push_back(qs[k] - qs[k - 1]);
    }
    const double bpm = intervals.empty() ? in.spans[i].bpm : 60.0 / median_of(std::move(intervals));
    const std::optional<GridFit> fit = fit_beat_grid(qs, anchors_in(in.anchors, s, e), in.spans[i].bpm);
    out.tempo.push_back({s, e, bpm, false, fit ? fit->residual_ms : 99.0});
  }
  if (!out.tempo.empty()) {
    out.tempo.front().start = 0.0;
    out.tempo.back().end = in.duration;
  }
  return out;
}

BeatGrid tempo_segments_and_beats(const BeatGridInput& in) {
  const MusicSpan music = find_rhythm_span(in.frame_db, in.fps, in.duration, in.onsets);
  const double grid_start = grid_start_time(in.onsets, music.start, in.fps);
  std::vector<SegmentFit> fits = fit_segments(in.spans, in.fps, in.candidates, in.anchors);
  std::vector<double> bounds;
  bounds.reserve(in.spans.size() + 1);
  for (const TempoSpan& s : in.spans) bounds.push_back(static_cast<double>(s.start_frame) / in.fps);
  bounds.push_back(in.duration);
  for (std::size_t i = 0; i < fits.size(); ++i)
    if (fits[i].grid) fits[i].phase += onset_shift(fits[i].phase, fits[i].period, bounds[i], bounds[i + 1], in.onsets);
  refine_segment_boundaries(bounds, fits, in.anchors);
  return emit_beats_and_tempo(in, fits, bounds, grid_start, music);
}

}  // namespace tavrik
