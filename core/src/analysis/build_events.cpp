#include "analysis/build_events.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "analysis/build_sections.h"
#include "analysis/hit_list.h"
#include "analysis/tempo.h"
#include "analysis/toolkit.h"

namespace tavrik {
namespace {

constexpr double kOnDownbeat_s = 0.1;   // a drop this close to a downbeat starts on it
constexpr double kSnareEarly_s = 0.02;  // a snare this early still belongs to its bar
constexpr double kDensityFactor = 1.5;  // a dense bar has half as many snares again as the median
constexpr double kDensityWithoutSnares = 0.75;

// Cut strength: full near the start of a drop or a loud section, else this.
constexpr double kCutNearExtra_s = 0.35;  // beyond half a beat
constexpr int kLoudLevel = 4;
constexpr float kCutPlainStrength = 0.7f;

// Build-ups.
constexpr std::size_t kFewestBuildDownbeats = 3;  // more than this many downbeats
constexpr float kBuildSnareStrength = 0.15f;
constexpr double kDenseFloor = 0.749999999;   // three snares a bar of four, up to rounding
constexpr std::size_t kBuildBarsBefore = 15;  // a run holds at most sixteen bars
constexpr double kLead_s = 0.005;             // an event starts just before its first bar or hit
constexpr double kCutEarlyShare = 0.25;       // a cut in the first quarter of the last bar hides it
constexpr float kRiseStep = 0.01f;            // the high band's least rise per bar
constexpr float kRisingBuildStrength = 0.8f;
constexpr float kSectionBuildStrength = 0.6f;

// Fills: unusual kick, snare and clap hits near the end of a phrase's last bar.
constexpr std::size_t kFewestFillBeats = 8;
constexpr std::size_t kFewestFillDownbeats = 4;
constexpr float kFillHitStrength = 0.2f;
constexpr double kUnusualShare = 0.3;  // a slot played in fewer of the section's bars than this
constexpr int kBarsPerPhrase = 4;
constexpr int kPhraseLastBar = 3;
constexpr int kWideFillFromBeats = 4;     // bars this long give a fill two beats, shorter ones one
constexpr double kSectionProbe_s = 0.01;  // the section a downbeat opens, not the one it closes
constexpr double kFillEarly_s = 0.02;
constexpr double kFillHitGap_s = 0.025;  // closer hits count once
constexpr std::size_t kFewestFillHits = 2;
constexpr double kFillEndEarly_s = 0.001;  // a fill ends just before the downbeat
constexpr float kFillStrengthPerHit = 0.25f;

bool is_snare_like(HitKind k) { return k == HitKind::Snare || k == HitKind::Clap; }

// Bars [D[k], e_k) before a drop at ds, e_k = D[k + 1] inside the first p downbeats, else ds.
struct DropBars {
  const std::vector<double>& D;
  std::size_t p;
  double ds;
  double end(std::size_t k) const { return k + 1 < p ? D[k + 1] : ds; }
};

// Index of the last bar before the drop: the bar before the drop's own downbeat.
std::size_t last_bar_before(const DropBars& bars) {
  return std::fabs(bars.D[bars.p - 1] - bars.ds) <= kOnDownbeat_s ? bars.p - 2 : bars.p - 1;
}

// Snare and clap times, ascending; a bar [a, e) counts those in [a - 0.02, e - 0.02).
struct SnareTimes {
  std::vector<double> t;
  double count(double a, double e) const {
    const auto lo = std::lower_bound(t.begin(), t.end(), a - kSnareEarly_s);
    const auto hi = std::lower_bound(t.begin(), t.end(), e - kSnareEarly_s);
    return hi > lo ? static_cast<double>(hi - lo) : 0.0;
  }
};

// 1.5 times the median density of the bars with snares; 0.75 without any.
double snare_density_threshold(const std::vector<double>& D, const SnareTimes& snares, double bpb) {
  std::vector<double> dens;
  for (std::size_t k = 0; k + 1 < D.size(); ++k) {
    const double d = snares.count(D[k], D[k + 1]) / bpb;
    if (d > 0.0) dens.push_back(d);
  }
  return dens.empty() ? kDensityWithoutSnares : kDensityFactor * median_of(std::move(dens));
}

}  // namespace

void cut_strengths(std::vector<Event>& cuts, const std::vector<Section>& sections, double beat_period) {
  const double near = 0.5 * beat_period + kCutNearExtra_s;
  for (Event& c : cuts) {
    c.s = kCutPlainStrength;
    for (const Section& s : sections)
      if ((s.kind == SectionKind::Drop || s.level >= kLoudLevel) && std::fabs(s.start - c.end) < near) {
        c.s = 1.0f;
        break;
      }
  }
}

std::vector<Event> find_buildups(const EventInputs& in, const std::vector<Section>& sections,
                                 const std::vector<Event>& cuts) {
  std::vector<Event> out;
  const std::vector<double>& D = in.downbeats;
  if (D.size() <= kFewestBuildDownbeats) return out;
  const double bpb = static_cast<double>(in.beats_per_bar);

  SnareTimes snares;
  for (const Hit& h : in.hits)
    if (is_snare_like(h.kind) && h.s >= kBuildSnareStrength) snares.t.push_back(h.t);
  const double T = snare_density_threshold(D, snares, bpb);
  auto dense = [&](double a, double e) {
    const double d = snares.count(a, e) / bpb;
    return d >= kDenseFloor && d >= T;
  };
  std::vector<double> cut_starts;
  for (const Event& c : cuts) cut_starts.push_back(c.start);

  for (std::size_t v = 1; v < sections.size(); ++v) {
    if (sections[v].kind != SectionKind::Drop) continue;
    const double ds = sections[v].start;
    const std::size_t p =
        static_cast<std::size_t>(std::upper_bound(D.begin(), D.end(), ds + kOnDownbeat_s) - D.begin());
    if (p < 2) continue;
    const DropBars bars{D, p, ds};
    const std::size_t last = last_bar_before(bars);
    auto bar_dense = [&](std::size_t k) { return dense(D[k], bars.end(k)); };
    auto cut_over = [&](std::size_t k) {
      return std::any_of(cuts.begin(), cuts.end(), [&](const Event& c) { return c.start < bars.end(k) && c.end > D[k]; });
    };

    std::optional<Event> found;
    // A run of bars dense with snares, at most sixteen.
    std::size_t i = last;
    if (i > 0 && !bar_dense(i) && cut_over(i)) --i;
    if (bar_dense(i)) {
      const std::size_t floor = i >= kBuildBarsBefore ? i - kBuildBarsBefore : 0;
      std::size_t f = i;
      while (f > floor && bar_dense(f - 1)) --f;
      found = Event{EventKind::Build, D[f] - kLead_s, ds, 1.0f};
    }
    // A high band rising bar by bar.
    if (!found) {
      std::size_t j = last;
      if (j > 0 && std::any_of(cuts.begin(), cuts.end(), [&](const Event& c) {
            return c.start <= D[j] + kCutEarlyShare * (bars.end(j) - D[j]) && c.end > D[j];
          }))
        --j;
      const std::size_t lo = std::max<std::size_t>(j >= kBuildBarsBefore ? j - kBuildBarsBefore : 0, 1);
      const SpanContext ctx{D, p, ds, cut_starts, in.fps, in.env.high_level};
      auto L = [&](std::size_t k) { return bar_level(ctx, k); };
      if (j >= lo && L(j) > L(j - 1) + kRiseStep) {
        std::size_t k = j;
        while (k > lo && L(k - 1) > L(k - 2) + kRiseStep) --k;
        found = Event{EventKind::Build, D[k - 1] - kLead_s, ds, kRisingBuildStrength};
      }
    }
    // A build section right before the drop.
    if (!found && sections[v - 1].kind == SectionKind::Build)
      found = Event{EventKind::Build, sections[v - 1].start, ds, kSectionBuildStrength};
    if (found) out.push_back(*found);
  }
  return out;
}

std::vector<Event> find_fills(const EventInputs& in, const std::vector<Section>& sections,
                              const std::vector<Event>& buildups, const std::vector<Event>& cuts) {
  std::vector<Event> out;
  const std::vector<Beat>& beats = in.beats;
  const std::vector<double>& D = in.downbeats;
  if (beats.size() < kFewestFillBeats || D.size() < kFewestFillDownbeats) return out;

  struct Candidate {
    double t;
    std::size_t section;
    std::tuple<std::size_t, HitKind, unsigned> key;
    std::int32_t bar;
  };
  std::vector<Candidate> placed;
  for (const Hit& h : in.hits) {
    if (!(h.kind == HitKind::Kick || is_snare_like(h.kind)) || !(h.s >= kFillHitStrength)) continue;
    const std::optional<BarSlot> at = bar_slot(beats, h.b);
    if (!at) continue;
    const std::size_t sec = section_at(sections, h.t);
    placed.push_back({h.t, sec, {sec, h.kind, at->slot}, beats[at->beat].bar});
  }

  std::map<std::size_t, std::set<std::int32_t>> bars_of;
  std::vector<std::int32_t> downbeat_bars;
  for (const Beat& b : beats)
    if (b.n == 1) {
      bars_of[section_at(sections, b.t)].insert(b.bar);
      downbeat_bars.push_back(b.bar);
    }
  std::map<std::tuple<std::size_t, HitKind, unsigned>, std::set<std::int32_t>> patterns;
  for (const Candidate& c : placed) patterns[c.key].insert(c.bar);

  std::vector<double> unusual;
  for (const Candidate& c : placed) {
    const auto it = bars_of.find(c.section);
    const double nbars = it == bars_of.end() ? 1.0 : static_cast<double>(std::max<std::size_t>(it->second.size(), 1));
    if (static_cast<double>(patterns[c.key].size()) / nbars < kUnusualShare) unusual.push_back(c.t);
  }
  std::stable_sort(unusual.begin(), unusual.end());

  const double W = in.beats_per_bar >= kWideFillFromBeats ? 2.0 : 1.0;
  const double bpb = static_cast<double>(in.beats_per_bar);
  std::vector<double> kept;
  for (std::size_t k = 0; k + 1 < D.size(); ++k) {
    const double d0 = D[k], d1 = D[k + 1];
    const std::int32_t bar = k < downbeat_bars.size() ? downbeat_bars[k] : 0;
    const bool phrase_end = ((bar % kBarsPerPhrase) + kBarsPerPhrase) % kBarsPerPhrase == kPhraseLastBar;
    if (section_at(sections, d0 + kSectionProbe_s) == section_at(sections, d1 + kSectionProbe_s) && !phrase_end)
      continue;
    const double w0 = d1 - W * (d1 - d0) / bpb - kFillEarly_s;
    auto overlaps = [&](const Event& e) { return e.start < d1 && e.end > w0; };
    if (std::any_of(buildups.begin(), buildups.end(), overlaps) || std::any_of(cuts.begin(), cuts.end(), overlaps))
      continue;
    kept.clear();
    for (auto it = std::lower_bound(unusual.begin(), unusual.end(), w0); it != unusual.end() && *it < d1 - kFillEarly_s;
         ++it)
      if (kept.empty() || !(*it - kept.back() < kFillHitGap_s)) kept.push_back(*it);
    if (kept.size() >= kFewestFillHits)
      out.push_back(Event{EventKind::Fill, kept.front() - kLead_s, d1 - kFillEndEarly_s,
                          std::min(kFillStrengthPerHit * static_cast<float>(kept.size()), 1.0f)});
  }
  return out;
}

std::vector<Event> track_events(const EventInputs& in, std::vector<Section>& sections, std::vector<Event> cuts) {
  cut_strengths(cuts, sections, in.beat_period);
  std::vector<Event> buildups = find_buildups(in, sections, cuts);
  split_build_sections(sections, buildups, in.beat_period, in.beats_per_bar, in.env, in.fps);
  std::vector<Event> fills = find_fills(in, sections, buildups, cuts);

  std::vector<Event> events = std::move(buildups);
  events.insert(events.end(), cuts.begin(), cuts.end());
  events.insert(events.end(), fills.begin(), fills.end());
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.start < b.start; });
  return events;
}

}  // namespace tavrik
