#include "analysis/grid_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "analysis/drum_hits.h"
#include "analysis/tempo.h"

namespace tavrik {
namespace {

constexpr double kSupportWithin_s = 0.015;  // an anchor supports a grid line this close, less the farther
constexpr float kStrongHit = 0.3f;
constexpr double kOnsetWithin_s = 0.01;
// A kick found late on its own sound has its onset before it and none at it: a
// sine kick swept down from a high pitch reaches the kick band 70-80 ms after
// it starts, and a grid on those kicks sat that late on every beat. Where most
// of a track's kicks are so, the latest onset this far before each such kick
// is where it starts, when it is as strong as such a start: the nearest hat a
// 16th before a kick lies farther at any tempo up to 150 BPM, and the hats and
// claps 20-30 ms ahead of the bass notes taken for kicks in a kick-less
// breakdown were onsets of 0.2-0.4, where a swept kick's own start is 0.7 or
// more. In a song most kicks have an onset of their own, and the few that have
// none took the onsets of other instruments and moved a grid off its tempo.
constexpr double kKickLeadIn_s = 0.1;
constexpr float kLeadInOnset = 0.5f;
constexpr double kMostKicksLate = 0.5;
constexpr double kMatchedKickWeight = 2.0;  // a kick with an onset weighs four times a lone one
constexpr double kLoneKickWeight = 0.5;
constexpr double kOnsetWeight = 0.5;

constexpr std::size_t kFewestBeats = 8;
constexpr double kSecondsPerMinute = 60.0;
// The starting phase: the best of 32 steps across one beat, or of the 17
// steps within a quarter beat of the candidate beats where they keep one
// phase. Kicks on the "and" pull a search over the whole beat there, while
// the tracker's beats follow the onsets of every instrument.
constexpr int kPhaseSteps = 32;
constexpr double kPhaseStep = 0.03125;  // 1 / 32 beat
constexpr int kNearCandidateSteps = 8;
constexpr double kSteadyCandidates = 0.5;  // the length of their mean phase vector, 0..1
// Near the candidates, a phase keeps at least half as many of them within an
// eighth of a beat of its lines as the best phase does. Bass notes on the 16th
// after each kick, taken for kicks with onsets of their own, outweighed the
// kicks found late on their own sound and pulled the grid a quarter beat late,
// to the edge of the search, where no candidate beat was near a line.
constexpr double kCandidateWithin = 0.125;  // of a beat
constexpr double kKeptCandidateShare = 0.5;
// Least squares: six rounds, each dropping the anchors far from the fitted grid.
constexpr int kFitRounds = 6;
constexpr double kOnGrid_s = 0.035;
constexpr std::size_t kFewestOnGrid = 3;
constexpr double kFlatSpread = 1e-12;
constexpr double kMostPeriodChange = 0.03;  // a fit that moves the period more has fallen apart
constexpr double kLeastResidual_s = 0.002;
constexpr double kKeepResiduals = 4.0;  // anchors within four median residuals stay
constexpr double kLeastKeep_s = 0.008;
constexpr double kMatchWithin_s = 0.015;  // a beat counts as matched this close to an anchor
constexpr double kNoMatches_ms = 99.0;
constexpr double kMsPerSecond = 1000.0;
// A grid fitted to kicks found late on their own sound, which outweighed the
// onsets their attacks start with, sat 20-50 ms after the beats all through a
// track, or 64 ms at 126 BPM, where the nearest onset was the hat on the 16th
// after the beat. The strongest onsets say where the lines belong when most
// lines have one at the same offset; an offset under 15 ms is their own spread.
constexpr float kStrongOnset = 0.5f;
constexpr double kOnsetNearShare = 0.2;  // of a beat: a 16th from a line on the beat lies farther
constexpr double kOnsetNear_s = 0.1;
constexpr double kOnsetAgree_s = 0.01;
constexpr double kAgreeingShare = 0.5;
constexpr double kLeastShift_s = 0.015;

// Distance of t to the nearest line of the grid phase + k * period.
double grid_distance(double t, double phase, double period) {
  return std::fabs(t - (std::round((t - phase) / period) * period + phase));
}

// Distance from t to the nearest anchor; infinite without anchors.
double nearest_anchor_distance(std::span<const BeatAnchor> anchors, double t) {
  auto it = std::lower_bound(anchors.begin(), anchors.end(), t,
                             [](const BeatAnchor& a, double v) { return a.t < v; });
  double d = std::numeric_limits<double>::infinity();
  if (it != anchors.end()) d = it->t - t;
  if (it != anchors.begin()) d = std::min(d, t - std::prev(it)->t);
  return d;
}

// The candidates' phase as a time near the first of them, when their phases
// bunch; none when they scatter.
std::optional<double> candidate_phase(std::span<const double> beats, double period) {
  double re = 0.0, im = 0.0;
  for (double q : beats) {
    const double a = 2.0 * std::numbers::pi * (q - beats[0]) / period;
    re += std::cos(a);
    im += std::sin(a);
  }
  const double n = static_cast<double>(beats.size());
  if (std::hypot(re, im) < kSteadyCandidates * n) return std::nullopt;
  return beats[0] + std::atan2(im, re) / (2.0 * std::numbers::pi) * period;
}

// The share of the candidate beats within an eighth of a beat of a line of
// the grid phase + k * period.
double candidates_near(std::span<const double> beats, double phase, double period) {
  std::size_t n = 0;
  for (double q : beats)
    if (grid_distance(q, phase, period) < kCandidateWithin * period) ++n;
  return static_cast<double>(n) / static_cast<double>(beats.size());
}

double phase_support(std::span<const BeatAnchor> anchors, double phase, double period) {
  double sum = 0.0;
  for (const BeatAnchor& a : anchors) {
    const double x = (a.t - phase) / period;
    const double e = std::fabs(x - std::round(x)) * period;
    if (e < kSupportWithin_s) sum += (1.0 - e / kSupportWithin_s) * a.w;
  }
  return sum;
}

}  // namespace

std::vector<BeatAnchor> build_beat_anchors(const std::vector<Hit>& kicks, const std::vector<Hit>& onsets) {
  struct KickOnsets {
    const Hit* kick;
    const Hit* near;     // the nearest onset within 10 ms
    const Hit* lead_in;  // else the latest strong one up to 100 ms before
  };
  std::vector<KickOnsets> strong;
  std::size_t late = 0;
  for (const Hit& k : kicks) {
    if (!(k.s > kStrongHit)) continue;
    const double t = k.t;
    KickOnsets ko{&k, nullptr, nullptr};
    for (auto it = first_hit_from(onsets, t - kOnsetWithin_s); it != onsets.end() && it->t <= t + kOnsetWithin_s; ++it)
      if (!ko.near || std::fabs(it->t - t) < std::fabs(ko.near->t - t)) ko.near = &*it;
    if (!ko.near)
      for (auto it = first_hit_from(onsets, t - kKickLeadIn_s); it != onsets.end() && it->t < t - kOnsetWithin_s; ++it)
        if (it->s > kLeadInOnset) ko.lead_in = &*it;
    if (ko.lead_in) ++late;
    strong.push_back(ko);
  }
  const bool found_late = static_cast<double>(late) >= kMostKicksLate * static_cast<double>(strong.size());
  std::vector<BeatAnchor> out;
  for (const KickOnsets& ko : strong) {
    const double t = ko.kick->t, s = ko.kick->s;
    if (ko.near)
      out.push_back({std::min(t, ko.near->t), kMatchedKickWeight * (s + 1.0)});
    else if (ko.lead_in && found_late)
      out.push_back({ko.lead_in->t, kMatchedKickWeight * (s + 1.0)});
    else
      out.push_back({t, kLoneKickWeight * (s + 1.0)});
  }
  for (const Hit& o : onsets)
    if (o.s > kStrongHit) out.push_back({o.t, kOnsetWeight * static_cast<double>(o.s)});
  std::stable_sort(out.begin(), out.end(), [](const BeatAnchor& a, const BeatAnchor& b) { return a.t < b.t; });
  return out;
}

double anchor_support(std::span<const BeatAnchor> anchors, double t, double tol) {
  double best = 0.0;
  auto it = std::lower_bound(anchors.begin(), anchors.end(), t - tol,
                             [](const BeatAnchor& a, double v) { return a.t < v; });
  for (; it != anchors.end() && it->t <= t + tol; ++it) best = std::max(best, it->w);
  return best;
}

std::optional<GridFit> fit_beat_grid(std::span<const double> beats, std::span<const BeatAnchor> anchors, double bpm) {
  if (beats.size() < kFewestBeats) return std::nullopt;
  // A tempo that is not a positive number has no grid.
  if (!(bpm > 0.0) || !std::isfinite(bpm)) return std::nullopt;
  double c = kSecondsPerMinute / bpm;
  double phase = beats[0];

  if (!anchors.empty()) {
    const std::optional<double> near = candidate_phase(beats, c);
    const double start = near.value_or(phase);
    const int lo = near ? -kNearCandidateSteps : 0, hi = near ? kNearCandidateSteps : kPhaseSteps - 1;
    double most_on = 0.0;
    if (near)
      for (int k = lo; k <= hi; ++k) most_on = std::max(most_on, candidates_near(beats, start + c * k * kPhaseStep, c));
    double best = -1.0;
    for (int k = lo; k <= hi; ++k) {
      const double psi = start + c * k * kPhaseStep;
      if (near && candidates_near(beats, psi, c) < kKeptCandidateShare * most_on) continue;
      const double s = phase_support(anchors, psi, c);
      if (s > best) {
        best = s;
        phase = psi;
      }
    }
  }

  std::vector<BeatAnchor> work(anchors.begin(), anchors.end());
  if (work.empty()) return std::nullopt;
  std::vector<double> ks, residuals;
  for (int iter = 0; iter < kFitRounds; ++iter) {
    double W = 0.0, sk = 0.0, st = 0.0;
    std::size_t count = 0;
    ks.assign(work.size(), std::numeric_limits<double>::quiet_NaN());
    for (std::size_t i = 0; i < work.size(); ++i) {
      const double k = std::round((work[i].t - phase) / c);
      if (std::fabs(work[i].t - (c * k + phase)) < kOnGrid_s) {
        ks[i] = k;
        W += work[i].w;
        sk += work[i].w * k;
        st += work[i].w * work[i].t;
        ++count;
      }
    }
    if (count < kFewestOnGrid || !(W > 0.0)) return std::nullopt;
    const double kbar = sk / W, tbar = st / W;
    double Skk = 0.0, Skt = 0.0;
    for (std::size_t i = 0; i < work.size(); ++i) {
      if (std::isnan(ks[i])) continue;
      const double dk = ks[i] - kbar;
      Skk += work[i].w * dk * dk;
      Skt += work[i].w * dk * (work[i].t - tbar);
    }
    if (Skk <= kFlatSpread) return std::nullopt;
    const double h = Skt / Skk;
    if (std::fabs(h / c - 1.0) > kMostPeriodChange) return std::nullopt;
    phase = tbar - kbar * h;

    residuals.clear();
    for (const BeatAnchor& a : work) residuals.push_back(grid_distance(a.t, phase, h));
    const double tol = std::max(std::max(median_of(residuals), kLeastResidual_s) * kKeepResiduals, kLeastKeep_s);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < work.size(); ++i)
      if (residuals[i] < tol) work[kept++] = work[i];
    work.resize(kept);
    c = h;
  }

  std::vector<double> distances;
  std::size_t near_line = 0;
  for (double q : beats) {
    const double g = std::round((q - phase) / c) * c + phase;
    const double D = nearest_anchor_distance(anchors, g);
    if (D < kMatchWithin_s) distances.push_back(D);
    if (std::fabs(q - g) < kOnGrid_s) ++near_line;
  }
  GridFit fit;
  fit.phase = phase;
  fit.period = c;
  fit.residual_ms = distances.empty() ? kNoMatches_ms : median_of(distances) * kMsPerSecond;
  fit.matched = static_cast<double>(distances.size()) / static_cast<double>(beats.size());
  fit.candidates_on = static_cast<double>(near_line) / static_cast<double>(beats.size());
  return fit;
}

namespace {

// The median of the offsets that `offset_at` gives at the lines, where at
// least half the lines have one within 10 ms of it; 0 when fewer do, with
// fewer than 8 lines, or when the median is under 15 ms.
template <class OffsetAt>
double agreed_line_shift(std::span<const double> lines, OffsetAt offset_at) {
  std::vector<double> offsets;
  for (double g : lines)
    if (const std::optional<double> o = offset_at(g)) offsets.push_back(*o);
  const double n = static_cast<double>(lines.size());
  if (lines.size() < kFewestBeats || static_cast<double>(offsets.size()) < kAgreeingShare * n) return 0.0;
  const double m = median_of(offsets);
  const auto agree = std::count_if(offsets.begin(), offsets.end(),
                                   [&](double o) { return std::fabs(o - m) < kOnsetAgree_s; });
  if (static_cast<double>(agree) < kAgreeingShare * n || std::fabs(m) < kLeastShift_s) return 0.0;
  return m;
}

double onset_near(double period) { return std::min(kOnsetNearShare * period, kOnsetNear_s); }

}  // namespace

double onset_shift(double phase, double period, double from, double to, const std::vector<Hit>& onsets) {
  if (!(period > 0.0)) return 0.0;
  std::vector<double> lines;
  for (double k = std::ceil((from - phase) / period); phase + k * period < to; k += 1.0)
    lines.push_back(phase + k * period);
  const double near = onset_near(period);
  HitCursor cursor(onsets);
  return agreed_line_shift(lines, [&](double g) -> std::optional<double> {
    const Hit* best = nullptr;
    for (auto it = cursor.from(g - near); it != onsets.end() && it->t <= g + near; ++it)
      if (it->s > kStrongOnset && (!best || it->s > best->s)) best = &*it;
    if (!best) return std::nullopt;
    return best->t - g;
  });
}

double drum_hit_shift(std::span<const double> lines, const std::vector<Hit>& drums) {
  if (lines.size() < 2) return 0.0;
  const double period = (lines.back() - lines.front()) / static_cast<double>(lines.size() - 1);
  if (!(period > 0.0)) return 0.0;
  const double near = onset_near(period);
  HitCursor cursor(drums);
  return agreed_line_shift(lines, [&](double g) -> std::optional<double> {
    const Hit* nearest = nullptr;
    for (auto it = cursor.from(g - near); it != drums.end() && it->t <= g + near; ++it)
      if (it->s > kStrongOnset && (!nearest || std::fabs(it->t - g) < std::fabs(nearest->t - g))) nearest = &*it;
    if (!nearest) return std::nullopt;
    return nearest->t - g;
  });
}

}  // namespace tavrik
