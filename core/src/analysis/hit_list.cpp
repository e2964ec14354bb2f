/*
 * Places hits on the beat grid and keeps them in one time-ordered list. Beat positions come from
 * interpolating a time between neighbouring beats, and a position is then rounded to a sixteenth
 * of its bar. Building the list and moving its kicks both recompute positions from the same beat
 * times, then sort stably.
 */
#include "analysis/hit_list.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "analysis/toolkit.h"

namespace tavrik {
namespace {

constexpr unsigned kSixteenthsPerBeat = 4;

}  // namespace

double beat_position(std::span<const double> B, double t) {
  const std::size_t n = B.size();
  if (n < 2) return 0.0;
  // k counts the beats at or before t, so t lies between beats k - 1 and k: with beats at 1.0 and
  // 1.5, t = 1.25 gives k = 1 and position 0.5.
  const std::size_t k = static_cast<std::size_t>(std::upper_bound(B.begin(), B.end(), t) - B.begin());
  // Equal neighbouring beat times would divide by zero.
  constexpr double kMinStep = 0.000001;
  if (k == 0) return (t - B[0]) / std::max(B[1] - B[0], kMinStep);
  if (k >= n) return static_cast<double>(n - 1) + (t - B[n - 1]) / std::max(B[n - 1] - B[n - 2], kMinStep);
  return static_cast<double>(k - 1) + (t - B[k - 1]) / std::max(B[k] - B[k - 1], kMinStep);
}

std::vector<double> beat_times(const std::vector<Beat>& beats) {
  std::vector<double> B;
  B.reserve(beats.size());
  for (const Beat& b : beats) B.push_back(b.t);
  return B;
}

std::size_t section_at(const std::vector<Section>& sections, double t) {
  for (std::size_t i = 0; i < sections.size(); ++i)
    if (sections[i].start <= t && t < sections[i].end) return i;
  return 0;
}

std::optional<BarSlot> bar_slot(const std::vector<Beat>& beats, double b) {
  const double f = std::floor(b);
  const double per_beat = kSixteenthsPerBeat;
  double q = std::round(per_beat * (b - f));
  double beat = f;
  // A position of 6.9 gives q = round(3.6) = 4, which is the first sixteenth of beat 7, not a
  // fifth one of beat 6.
  if (q >= per_beat) {
    beat = f + 1.0;
    q = 0.0;
  }
  // The negated test also turns away NaN, before the cast to an index.
  if (!(beat >= 0.0) || beat >= static_cast<double>(beats.size())) return std::nullopt;
  const std::size_t i = static_cast<std::size_t>(beat);
  // A beat number of 0 counts as 1, so the unsigned subtraction cannot wrap.
  return BarSlot{i, kSixteenthsPerBeat * (std::max<unsigned>(beats[i].n, 1) - 1) + static_cast<unsigned>(q)};
}

std::vector<Hit> build_hit_list(const std::vector<Beat>& beats, LabelledHits labelled, std::vector<Hit> onsets,
                                std::vector<Hit> bass) {
  const std::vector<double> B = beat_times(beats);
  std::vector<Hit> hits;
  hits.reserve(labelled.kicks.size() + labelled.snares.size() + labelled.claps.size() + labelled.hats.size() +
               onsets.size() + bass.size());
  for (std::vector<Hit>* list : {&labelled.kicks, &labelled.snares, &labelled.claps, &labelled.hats, &onsets, &bass})
    hits.insert(hits.end(), list->begin(), list->end());
  for (Hit& h : hits) h.b = beat_position(B, h.t);
  // Hits at equal times stay in the order joined above, kicks first and bass last.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& x, const Hit& y) { return x.t < y.t; });
  return hits;
}

void move_kicks_to_starts(std::vector<Hit>& hits, std::span<const double> starts, const std::vector<Beat>& beats) {
  const auto kicks = std::count_if(hits.begin(), hits.end(), [](const Hit& h) { return h.kind == HitKind::Kick; });
  // Equal counts also keep starts[k++] within range below.
  if (static_cast<std::size_t>(kicks) != starts.size()) return;
  const std::vector<double> B = beat_times(beats);
  std::size_t k = 0;
  for (Hit& h : hits) {
    if (h.kind != HitKind::Kick) continue;
    h.t = starts[k++];
    h.b = beat_position(B, h.t);
  }
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& x, const Hit& y) { return x.t < y.t; });
}

}  // namespace tavrik
