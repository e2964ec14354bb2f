#include "analysis/hit_list.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "analysis/toolkit.h"

namespace tavrik {
namespace {

constexpr unsigned kSixteenthsPerBeat = 4;

// The clap split: the widest gap between the strong candidates' scores, away from both ends.
constexpr float kStrongSnare = 0.2f;
constexpr std::size_t kFewestScores = 6;
constexpr double kEdgeShare = 0.08;       // the gap leaves this share of the scores on either side
constexpr std::size_t kFewestEdge = 3;    // and at least three
constexpr double kEdgeAboveFewest = 4.0;  // the first share the floor does not cover
constexpr float kMostGapMiddle = 12.0f;   // the gap lies near score 0, between the two kinds
constexpr float kLeastGap = 7.0f;
constexpr float kBurstMargin = 6.0f;  // without a split, a second burst makes a clap up to this score

// Majority over a slot: three candidates or more, two thirds one way.
constexpr std::size_t kFewestInSlot = 3;
constexpr double kMostlyClaps = 0.67, kMostlySnares = 0.33;

}  // namespace

double beat_position(std::span<const double> B, double t) {
  const std::size_t n = B.size();
  if (n < 2) return 0.0;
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
  if (q >= per_beat) {
    beat = f + 1.0;
    q = 0.0;
  }
  if (!(beat >= 0.0) || beat >= static_cast<double>(beats.size())) return std::nullopt;
  const std::size_t i = static_cast<std::size_t>(beat);
  return BarSlot{i, kSixteenthsPerBeat * (std::max<unsigned>(beats[i].n, 1) - 1) + static_cast<unsigned>(q)};
}

std::optional<float> clap_score_split(const std::vector<Hit>& snares, const std::vector<SnareEvidence>& evidence) {
  const std::size_t m = std::min(snares.size(), evidence.size());
  std::vector<float> v;
  for (std::size_t i = 0; i < m; ++i)
    if (snares[i].s >= kStrongSnare) v.push_back(evidence[i].score);
  if (v.size() < kFewestScores) return std::nullopt;
  std::stable_sort(v.begin(), v.end());
  const std::size_t c = v.size();
  const double e = std::ceil(kEdgeShare * static_cast<double>(c));
  const std::size_t k = e >= kEdgeAboveFewest ? static_cast<std::size_t>(e) : kFewestEdge;
  if (k > c - k) return std::nullopt;
  float best = 0.0f;
  std::size_t at = 0;
  for (std::size_t i = k; i <= c - k; ++i) {
    const float gap = v[i] - v[i - 1];
    const float mid = (v[i] + v[i - 1]) * 0.5f;
    if (gap > best && std::fabs(mid) <= kMostGapMiddle) {
      best = gap;
      at = i;
    }
  }
  if (!(best >= kLeastGap)) return std::nullopt;
  return (v[at] + v[at - 1]) * 0.5f;
}

std::vector<bool> clap_marks(const std::vector<Hit>& snares, const std::vector<SnareEvidence>& evidence,
                             const std::vector<Beat>& beats, const std::vector<Section>& sections) {
  const std::optional<float> split = clap_score_split(snares, evidence);
  const float T = split.value_or(0.0f);
  std::vector<bool> clap(snares.size(), false);
  for (std::size_t i = 0; i < evidence.size() && i < snares.size(); ++i) {
    const SnareEvidence& ev = evidence[i];
    clap[i] = ev.score < T || (!split && ev.bursts && ev.score < T + kBurstMargin);
  }
  if (beats.size() < 2) return clap;

  std::map<std::pair<std::size_t, unsigned>, std::vector<std::size_t>> groups;
  for (std::size_t j = 0; j < snares.size(); ++j) {
    const std::optional<BarSlot> at = bar_slot(beats, snares[j].b);
    if (at) groups[{section_at(sections, snares[j].t), at->slot}].push_back(j);
  }
  for (const auto& [key, members] : groups) {
    if (members.size() < kFewestInSlot) continue;
    std::size_t claps = 0;
    for (std::size_t j : members) claps += clap[j] ? 1 : 0;
    const double fraction = static_cast<double>(claps) / static_cast<double>(members.size());
    if (fraction >= kMostlyClaps)
      for (std::size_t j : members) clap[j] = true;
    else if (fraction <= kMostlySnares)
      for (std::size_t j : members) clap[j] = false;
  }
  return clap;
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
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& x, const Hit& y) { return x.t < y.t; });
  return hits;
}

}  // namespace tavrik
