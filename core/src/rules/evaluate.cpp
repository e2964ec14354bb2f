/*
 * Turns the analysis of a song and one pad rule into a time-sorted list of presses. evaluate_rules
 * collects candidates from the rule's source, drops those that fail the rule's filters, then snaps
 * and thins the rest, and applies the manual edits last, so that the earlier filters never see an
 * added press. select_hits and the offbeat source go through keep_groove, which can ask
 * group_hits_by_bar_slot whether a hit recurs at its place in the bar. The steps after the first
 * sort need the list in time order, and the searches over hits need analysis.hits sorted by time.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "analysis/hit_list.h"
#include "rules/grid_math.h"
#include "rules/rules.h"

namespace tavrik {

using namespace rules_detail;

namespace {

// Both ends belong to the range. hi may be infinity, and a strength that is not a number is never
// inside.
struct Range {
  float lo = 0.0f;
  float hi = 0.0f;
  bool has(float s) const { return lo <= s && s <= hi; }
};

float clamp01(float s) { return std::clamp(s, 0.0f, 1.0f); }

PressPoint press(double t, float s) { return PressPoint{t, s, false, 0}; }

// Index of the first hit at or after time t.
std::size_t first_hit_index(const std::vector<Hit>& hits, double t) {
  return static_cast<std::size_t>(first_hit_from(hits, t) - hits.begin());
}

bool has_kind(std::span<const HitKind> kinds, HitKind k) {
  return std::find(kinds.begin(), kinds.end(), k) != kinds.end();
}

// Index of the first section holding t, or none.
std::optional<std::size_t> section_holding(const std::vector<Section>& sections, double t) {
  // The end is exclusive, so a time on the border of two adjoining sections belongs to the later
  // one.
  for (std::size_t i = 0; i < sections.size(); ++i)
    if (sections[i].start <= t && t < sections[i].end) return i;
  return std::nullopt;
}

// Turns groove candidates into presses. With pattern off, pass stays empty and is never read.
// Clamping touches only the strength that is stored; the pattern test sees the raw one.
std::vector<PressPoint> keep_groove(const Analysis& a, const std::vector<GrooveCandidate>& cands,
                                    const PadRule& rule, bool pattern, bool clamp) {
  std::vector<bool> pass;
  if (pattern) pass = group_hits_by_bar_slot(a, cands, rule.snap);
  std::vector<PressPoint> out;
  out.reserve(cands.size());
  for (std::size_t i = 0; i < cands.size(); ++i)
    if (!pattern || pass[i]) out.push_back(press(cands[i].t, clamp ? clamp01(cands[i].s) : cands[i].s));
  return out;
}

// Looks around the midpoint of each pair of neighbouring beats and takes the strongest hit there,
// so a gap between beats gives one press at most.
std::vector<PressPoint> offbeat_candidates(const Analysis& a, const PadRule& rule, std::span<const double> b,
                                           Range range) {
  std::vector<PressPoint> out;
  if (b.size() < 2) return out;
  std::vector<const Hit*> pool;
  for (const Hit& h : a.hits)
    if (h.kind == HitKind::Snare || h.kind == HitKind::Hat || h.kind == HitKind::Onset || h.kind == HitKind::Clap ||
        h.kind == HitKind::Bass)
      pool.push_back(&h);
  std::vector<GrooveCandidate> cands;
  for (std::size_t i = 0; i + 1 < b.size(); ++i) {
    const double mid = (b[i] + b[i + 1]) / 2.0;
    // An eighth of the beat gap, capped at 35 ms: beats 0.5 s apart would give 0.0625 s and get
    // 0.035 s. The cap rules for gaps above 0.28 s.
    const double tol = std::min((b[i + 1] - b[i]) * 0.125, 0.035);
    auto it = std::partition_point(pool.begin(), pool.end(), [lo = mid - tol](const Hit* h) { return h->t < lo; });
    const Hit* best = nullptr;
    for (; it != pool.end() && (*it)->t <= mid + tol; ++it)
      if (best == nullptr || (*it)->s >= best->s) best = *it;
    // The range is tested after the strongest hit is chosen. With a range of 0.2 to 0.6 and hits
    // of 0.5 and 0.9, the gap gives nothing; the weaker hit does not step in.
    if (best != nullptr && range.has(best->s))
      cands.push_back(GrooveCandidate{best->t, static_cast<double>(i) + 0.5, best->s});
  }
  return keep_groove(a, cands, rule, rule.pattern, false);
}

// Hits of the given kinds with s >= floor inside [start, end), skipping any
// less than 0.03 s after the previously taken one.
std::vector<const Hit*> thinned_hits(const Analysis& a, const Event& ev, std::span<const HitKind> kinds,
                                     float floor) {
  std::vector<const Hit*> out;
  for (std::size_t i = first_hit_index(a.hits, ev.start); i < a.hits.size() && a.hits[i].t < ev.end; ++i) {
    const Hit& h = a.hits[i];
    // Written as a negated comparison so that a strength that is not a number is skipped too.
    if (!has_kind(kinds, h.kind) || !(h.s >= floor) || !(ev.start <= h.t)) continue;
    // Measured from the last hit taken, not the last one seen: of hits at 0, 0.02 and 0.04 s, the
    // first and third are taken.
    if (!out.empty() && h.t - out.back()->t < 0.03) continue;
    out.push_back(&h);
  }
  return out;
}

// Each build event gives presses that grow stronger towards its end. They sit on its snare and
// clap roll when there is one, else on its beats, else there is a single press at its start.
std::vector<PressPoint> build_candidates(const Analysis& a, std::span<const double> b, Range range) {
  static constexpr std::array<HitKind, 2> kRoll{HitKind::Snare, HitKind::Clap};
  std::vector<PressPoint> out;
  for (const Event& ev : a.events) {
    if (ev.kind != EventKind::Build) continue;
    // Keeps the division in ramp defined for an event of no length.
    const double len = std::max(ev.end - ev.start, 0.000001);
    auto ramp = [&](double t) {
      // Rises from 0.3 at the start to 1.0 at the end: in a build from 8 to 16 s, a press at 12 s
      // gets 0.3 + 0.7 * 4 / 8 = 0.65. The hit's own strength is not used.
      return static_cast<float>(std::clamp(0.3 + 0.7 * (t - ev.start) / len, 0.0, 1.0));
    };
    const std::vector<const Hit*> roll = thinned_hits(a, ev, kRoll, 0.1f);
    if (roll.size() >= 4) {
      for (const Hit* h : roll) out.push_back(press(h->t, ramp(h->t)));
      continue;
    }
    bool any = false;
    // Both ends are moved 20 ms earlier, so a beat marked just before the start still counts and
    // one on the end is left to what follows.
    const double lo = ev.start - 0.02, hi = ev.end - 0.02;
    for (auto it = std::lower_bound(b.begin(), b.end(), lo); it != b.end() && *it < hi; ++it) {
      out.push_back(press(*it, ramp(*it)));
      any = true;
    }
    if (!any) out.push_back(press(std::max(ev.start, 0.0), 0.3f));
  }
  // Filtering comes last, on the ramp values. A minimum of 0.5 therefore cuts the early part of
  // each build and does not trigger the single-press fallback.
  std::erase_if(out, [range](const PressPoint& p) { return !range.has(p.s); });
  return out;
}

std::vector<PressPoint> fill_candidates(const Analysis& a, Range range) {
  static constexpr std::array<HitKind, 4> kDrums{HitKind::Kick, HitKind::Snare, HitKind::Onset, HitKind::Clap};
  std::vector<PressPoint> out;
  for (const Event& ev : a.events) {
    if (ev.kind != EventKind::Fill) continue;
    // The floor of 0.2 holds even when the rule's minimum is lower. The range then tests the raw
    // strength, and only the stored one is clamped.
    for (const Hit* h : thinned_hits(a, ev, kDrums, 0.2f))
      if (range.has(h->s)) out.push_back(press(h->t, clamp01(h->s)));
  }
  return out;
}

// Moves each candidate to the strongest onset less than 0.04 s away.
void align_to_onsets(const Analysis& a, std::vector<PressPoint>& cands) {
  for (PressPoint& c : cands) {
    const Hit* best = nullptr;
    for (std::size_t i = first_hit_index(a.hits, c.t - 0.04); i < a.hits.size() && a.hits[i].t < c.t + 0.04; ++i) {
      const Hit& h = a.hits[i];
      // The index search also admits a hit exactly 0.04 s early; this strict test leaves it out.
      if (h.kind != HitKind::Onset || !(std::abs(h.t - c.t) < 0.04)) continue;
      // On equal strength the later onset wins. A candidate with no onset near it stays where it
      // is.
      if (best == nullptr || h.s >= best->s) best = &h;
    }
    if (best != nullptr) c.t = best->t;
  }
}

// Picks the candidates for the rule's source. Their order and possible duplicates are left for
// evaluate_rules to settle.
std::vector<PressPoint> candidates(const Analysis& a, const PadRule& rule, std::span<const double> b, float upper) {
  const Range range{rule.min, upper};
  auto hits_of = [&](std::initializer_list<HitKind> kinds, float (*strength)(const Hit&)) {
    return select_hits(a, rule, upper, std::span<const HitKind>(kinds.begin(), kinds.size()), strength);
  };
  std::vector<PressPoint> out;
  auto section_starts = [&](auto&& wanted) {
    for (std::size_t i = 0; i < a.sections.size(); ++i)
      if (wanted(i, a.sections[i])) out.push_back(press(a.sections[i].start, 1.0f));
    // Section borders need not fall on a sound, so the presses are pulled onto a nearby onset.
    align_to_onsets(a, out);
  };
  switch (rule.source) {
    case RuleSource::Accent: return hits_of({HitKind::Onset}, hit_a_key);
    case RuleSource::Kick: return hits_of({HitKind::Kick}, hit_s_key);
    case RuleSource::Snare: return hits_of({HitKind::Snare, HitKind::Clap}, hit_s_key);
    case RuleSource::SnareOnly: return hits_of({HitKind::Snare}, hit_s_key);
    case RuleSource::Clap: return hits_of({HitKind::Clap}, hit_s_key);
    case RuleSource::Hat: return hits_of({HitKind::Hat}, hit_s_key);
    case RuleSource::Bass: return hits_of({HitKind::Bass}, hit_s_key);
    case RuleSource::Vocal: return hits_of({HitKind::Vocal}, hit_s_key);
    // Here p is both tested against the range and stored as the strength; s only has to reach a
    // fixed floor of 0.12.
    case RuleSource::Hit:
      for (const Hit& h : a.hits)
        if (h.kind == HitKind::Onset && h.s >= 0.12f && range.has(h.p)) out.push_back(press(h.t, h.p));
      return out;
    case RuleSource::Offbeat: return offbeat_candidates(a, rule, b, range);
    case RuleSource::Beat: {
      // The minimum is capped at 0.99, so a rule with a minimum of 1.0 still takes a beat of
      // strength 0.995. Weak beats that pass are raised to 0.5.
      const Range beat_range{std::min(rule.min, 0.99f), upper};
      for (const Beat& beat : a.beats)
        if (beat_range.has(beat.s)) out.push_back(press(beat.t, std::max(beat.s, 0.5f)));
      return out;
    }
    // Downbeats count at full strength, so the rule's strength range plays no part here or for
    // phrases.
    case RuleSource::Bar:
      for (const Beat& beat : a.beats)
        if (beat.n == 1) out.push_back(press(beat.t, 1.0f));
      return out;
    case RuleSource::Phrase: {
      const std::int64_t len = std::max<std::int64_t>(rule.bars, 1);
      // The double remainder brings negative bar numbers into 0 to len - 1: with len 4, bar -4
      // gives 0 and is taken, bar -3 gives 1 and is not.
      for (const Beat& beat : a.beats)
        if (beat.n == 1 && ((beat.bar % len) + len) % len == 0) out.push_back(press(beat.t, 1.0f));
      return out;
    }
    case RuleSource::Section:
      // The start of the first section is no change from one section to another, so it is left
      // out.
      section_starts([](std::size_t i, const Section&) { return i > 0; });
      return out;
    case RuleSource::Drop:
      section_starts([](std::size_t, const Section& s) { return s.kind == SectionKind::Drop; });
      return out;
    case RuleSource::Break:
      section_starts([](std::size_t, const Section& s) { return s.kind == SectionKind::Break; });
      return out;
    case RuleSource::Cut:
      for (const Event& ev : a.events)
        if (ev.kind == EventKind::Cut && range.has(ev.s)) out.push_back(press(ev.start, ev.s));
      return out;
    case RuleSource::Build: return build_candidates(a, b, range);
    case RuleSource::Fill: return fill_candidates(a, range);
    // No candidates: the presses of such a rule come only from its added times.
    case RuleSource::Manual: return out;
  }
  return out;
}

// These sources take their times from beats or section starts rather than from detected hits, so a
// press could fall in silence. evaluate_rules checks only these against Loudness.
bool on_beat_source(RuleSource s) {
  return s == RuleSource::Beat || s == RuleSource::Bar || s == RuleSource::Phrase || s == RuleSource::Section ||
         s == RuleSource::Drop || s == RuleSource::Break;
}

// Where the audio ends and when it is quiet, by the waveform overview.
class Loudness {
 public:
  // Keeps a reference to the peaks, so the analysis must outlive this object. Without peaks or a
  // positive finite step, quiet() is always false and the audible end is the song's duration.
  explicit Loudness(const Analysis& a) : peak_(a.wave.peak), dt_(a.wave.dt) {
    usable_ = !peak_.empty() && dt_ > 0.0 && std::isfinite(dt_);
    std::size_t p = 0;
    if (!peak_.empty()) {
      std::array<std::size_t, 256> count{};
      for (std::uint8_t v : peak_) ++count[v];
      // The count per level finds the 99th percentile without sorting: with 1000 peaks, p becomes
      // the level at index 990 in rising order. A few stray peaks therefore do not set the scale.
      const std::size_t at = static_cast<std::size_t>(std::floor(static_cast<double>(peak_.size()) * 0.99));
      std::size_t seen = 0;
      while (p < 255 && seen + count[p] <= at) seen += count[p++];
    }
    // Squared levels are compared. With p at 255 the threshold is 0.003, so peaks of 13 and below
    // are quiet and 14 is not. The floor of 0.0001 keeps the threshold above zero, so that a wave
    // of zeros still counts as quiet.
    threshold_ = peak_.empty() ? 0.003 : std::max(square(static_cast<std::uint8_t>(p)), 0.0001) * 0.003;
    end_ = a.duration;
    if (usable_) {
      // Searches backwards for the last step that reaches the threshold; if none does, the end
      // stays at the duration.
      for (std::size_t i = peak_.size(); i-- > 0;)
        if (square(peak_[i]) >= threshold_) {
          end_ = dt_ * static_cast<double>(i);
          break;
        }
    }
  }

  double audible_end() const { return end_; }

  // Judges the stretch from 0.05 to 0.3 s after t, so a press is kept when the sound starts just
  // after it. Steps past either end are clamped, so near the end the last peak decides.
  bool quiet(double t) const {
    if (!usable_) return false;
    const std::int64_t last = static_cast<std::int64_t>(peak_.size()) - 1;
    const std::int64_t from = std::clamp<std::int64_t>(floor_i((t + 0.05) / dt_), 0, last);
    const std::int64_t to = std::clamp<std::int64_t>(to_i64(std::ceil((t + 0.3) / dt_)), 0, last);
    std::uint8_t top = 0;
    for (std::int64_t i = from; i <= to; ++i) top = std::max(top, peak_[static_cast<std::size_t>(i)]);
    return square(top) < threshold_;
  }

 private:
  static double square(std::uint8_t v) {
    const double x = static_cast<double>(v) / 255.0;
    return x * x;
  }
  const std::vector<std::uint8_t>& peak_;
  double dt_;
  bool usable_ = false;
  double threshold_ = 0.003;
  double end_ = 0.0;
};

// Steps per beat. Any has a value too because snapping uses it even when the grid filter is off.
double grid_divisions(RuleGrid g) {
  switch (g) {
    case RuleGrid::Beat: return 1.0;
    case RuleGrid::Eighth: return 2.0;
    case RuleGrid::Any:
    case RuleGrid::Sixteenth: return 4.0;
  }
  return 4.0;
}

// Needs at least two beats. With beats 0.5 s apart and d = 4, position 3.1 is 0.4 of a step from
// the grid, or 0.05 s; the limit is min(0.03125, 0.035), so it is off the grid.
bool off_grid(std::span<const double> b, double t, double d) {
  const double f = beat_position(b, t);
  const double whole = static_cast<double>(floor_i(f));
  // Before the first beat and after the last, the nearest beat interval stands in for the missing
  // one.
  const std::size_t k = static_cast<std::size_t>(
      std::clamp<std::int64_t>(floor_i(f), 0, static_cast<std::int64_t>(b.size()) - 2));
  const double step = b[k + 1] - b[k];
  const double frac = f - whole;
  const double e = std::abs(frac * d - static_cast<double>(round_i(frac * d))) / d * step;
  return e > std::min(step / d * 0.25, 0.035);
}

// The section that decides a time: the first holding it, else the last.
const Section& deciding_section(const std::vector<Section>& sections, double t) {
  // Needs at least one section, as the fallback indexes the last.
  const std::optional<std::size_t> i = section_holding(sections, t);
  return sections[i ? *i : sections.size() - 1];
}

// Walks the list; a press closer than `gap` to the last retained one
// replaces it when stronger and is dropped otherwise.
void merge_close(std::vector<PressPoint>& list, double gap) {
  std::vector<PressPoint> kept;
  kept.reserve(list.size());
  for (const PressPoint& p : list) {
    if (!kept.empty() && p.t - kept.back().t < gap) {
      // A replacement also moves the time that later presses are measured from. With a gap of 0.1,
      // presses at 0, 0.08 and 0.15 s with strengths 0.5, 0.9 and 0.6 leave only the one at 0.08.
      // Equal strengths keep the earlier.
      if (p.s > kept.back().s) kept.back() = p;
    } else {
      kept.push_back(p);
    }
  }
  list = std::move(kept);
}

void sort_by_time(std::vector<PressPoint>& list) {
  std::stable_sort(list.begin(), list.end(), [](const PressPoint& x, const PressPoint& y) { return x.t < y.t; });
}

// Keeps the strongest presses of each bar. The list must be in time order, since a bar is taken as
// a run of neighbours, and the grid must have been checked by the caller.
void limit_per_bar(const Analysis& a, std::span<const double> b, std::vector<PressPoint>& list, std::uint32_t per_bar) {
  std::vector<std::int32_t> bars(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) bars[i] = beat_at_time(a, b, list[i].t)->bar;
  std::vector<bool> keep(list.size(), false);
  std::vector<std::size_t> run;
  for (std::size_t start = 0; start < list.size();) {
    std::size_t end = start;
    while (end < list.size() && bars[end] == bars[start]) ++end;
    run.clear();
    for (std::size_t i = start; i < end; ++i) run.push_back(i);
    // A stable sort, so of equally strong presses the earlier is kept. Marking by index leaves the
    // list in time order.
    std::stable_sort(run.begin(), run.end(), [&](std::size_t x, std::size_t y) { return list[x].s > list[y].s; });
    for (std::size_t r = 0; r < run.size() && r < per_bar; ++r) keep[run[r]] = true;
    start = end;
  }
  std::vector<PressPoint> kept;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (keep[i]) kept.push_back(list[i]);
  list = std::move(kept);
}

// Whether some time of a sorted list lies less than `gap` from t.
bool any_within(const std::vector<double>& sorted, double t, double gap) {
  // The window is twice the gap so that rounding at its edges loses no match; the strict test
  // inside decides.
  for (auto it = std::lower_bound(sorted.begin(), sorted.end(), t - 2.0 * gap); it != sorted.end() && *it <= t + 2.0 * gap;
       ++it)
    if (std::abs(*it - t) < gap) return true;
  return false;
}

void drop_removed(std::vector<PressPoint>& list, const std::vector<double>& removed) {
  if (removed.empty()) return;
  std::vector<double> sorted = removed;
  // A value that is not a number would break the ordering that the sort and the binary search rely
  // on.
  std::erase_if(sorted, [](double r) { return std::isnan(r); });
  std::sort(sorted.begin(), sorted.end());
  std::erase_if(list, [&](const PressPoint& p) { return any_within(sorted, p.t, 0.025); });
}

void add_manual(std::vector<PressPoint>& list, const std::vector<double>& added, double duration) {
  if (added.empty()) return;
  std::vector<double> times;
  times.reserve(list.size() + added.size());
  for (const PressPoint& p : list) times.push_back(p.t);
  std::sort(times.begin(), times.end());
  for (double at : added) {
    // The negated form also rejects a time that is not a number. Added times may lie up to 1 s
    // past the song's end, unlike the rule's own presses.
    if (!(at >= 0.0 && at <= duration + 1.0)) continue;
    if (any_within(times, at, 0.01)) continue;
    list.push_back(PressPoint{at, 1.0f, true, 0});
    // New times join the lookup at once, so of added times 1.000 and 1.005 only the first is
    // taken. The list itself is appended to out of order, and the caller sorts it again.
    times.insert(std::lower_bound(times.begin(), times.end(), at), at);
  }
}

}  // namespace

// A maximum of 0.999 or more, or one that is not finite, means no upper limit, so strengths above
// 1 still pass. A maximum below the minimum is raised to it: 0.6 and 0.4 give the range 0.6 to
// 0.6.
float rule_upper_bound(const PadRule& rule) {
  if (!std::isfinite(rule.max) || static_cast<double>(rule.max) >= 0.999) return std::numeric_limits<float>::infinity();
  return std::max(rule.max, rule.min);
}

std::vector<PressPoint> select_hits(const Analysis& analysis, const PadRule& rule, float upper,
                                    std::span<const HitKind> kinds, float (*strength_of)(const Hit&)) {
  const Range range{rule.min, upper};
  std::vector<GrooveCandidate> cands;
  for (const Hit& h : analysis.hits) {
    if (!has_kind(kinds, h.kind)) continue;
    const float s = strength_of(h);
    if (range.has(s)) cands.push_back(GrooveCandidate{h.t, h.b, s});
  }
  return keep_groove(analysis, cands, rule, rule.pattern, true);
}

// Decides for each candidate whether its quarter-beat slot in the bar recurs often enough within
// its section. Results stand in the order of the candidates.
std::vector<bool> group_hits_by_bar_slot(const Analysis& analysis, std::span<const GrooveCandidate> candidates,
                                         bool snap) {
  const std::vector<Section>& sections = analysis.sections;
  const std::vector<Beat>& beats = analysis.beats;
  auto section_of = [&](double t) -> std::size_t { return section_at(sections, t); };

  // Distinct downbeat bars per section, as sorted (section, bar) pairs.
  std::vector<std::pair<std::size_t, std::int32_t>> section_bars;
  for (const Beat& beat : beats)
    if (beat.n == 1) section_bars.emplace_back(section_of(beat.t), beat.bar);
  std::sort(section_bars.begin(), section_bars.end());
  section_bars.erase(std::unique(section_bars.begin(), section_bars.end()), section_bars.end());
  // Holds one entry even without sections, so that index 0 exists.
  std::vector<std::size_t> bars_in(std::max<std::size_t>(sections.size(), 1), 0);
  for (const auto& sb : section_bars) ++bars_in[sb.first];

  struct Slotted {
    std::size_t section;
    std::uint32_t slot;
    std::int32_t bar;
  };
  std::vector<std::optional<Slotted>> where(candidates.size());
  std::vector<std::tuple<std::size_t, std::uint32_t, std::int32_t>> seen;
  seen.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const double b = candidates[i].b;
    std::int64_t k = floor_i(b);
    std::int64_t u = round_i((b - static_cast<double>(k)) * 4.0);
    // Rounding can reach the next beat: position 7.9 gives k = 7 and u = 4, which becomes beat 8,
    // slot part 0.
    if (u >= 4) {
      k += 1;
      u = 0;
    }
    // A candidate beyond the beats gets no slot and keeps the initial pass of true.
    if (k < 0 || k >= static_cast<std::int64_t>(beats.size())) continue;
    const Beat& beat = beats[static_cast<std::size_t>(k)];
    // Four slots per beat, counted from the downbeat: beat 3 with u = 2 gives slot 10. The max
    // keeps a beat number of 0 from wrapping round.
    const std::uint32_t slot = 4u * (std::max<std::uint32_t>(beat.n, 1) - 1) + static_cast<std::uint32_t>(u);
    where[i] = Slotted{section_of(candidates[i].t), slot, beat.bar};
    seen.emplace_back(where[i]->section, slot, beat.bar);
  }
  std::sort(seen.begin(), seen.end());
  // A bar counts once per slot, however many candidates it has there.
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());

  std::vector<bool> pass(candidates.size(), true);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!where[i]) continue;
    const Slotted& w = *where[i];
    // The smallest and largest bar numbers bracket all entries of this section and slot, so hi -
    // lo is the number of bars that have it.
    const auto lo = std::lower_bound(seen.begin(), seen.end(),
                                     std::make_tuple(w.section, w.slot, std::numeric_limits<std::int32_t>::min()));
    const auto hi = std::upper_bound(seen.begin(), seen.end(),
                                     std::make_tuple(w.section, w.slot, std::numeric_limits<std::int32_t>::max()));
    // In a section of 16 bars, a slot hit in 5 has a share of 0.3125 and is rare; one hit in 6 has
    // 0.375 and passes.
    const double share = static_cast<double>(hi - lo) / static_cast<double>(std::max<std::size_t>(bars_in[w.section], 1));
    // A rare slot is forgiven only for a strong hit, and not when the rule snaps.
    if (share < 0.35) pass[i] = candidates[i].s >= 0.8f && !snap;
  }
  return pass;
}

std::vector<PressPoint> evaluate_rules(const Analysis& analysis, const PadRule& rule) {
  const std::vector<double> b = beat_times_of(analysis);
  const bool grid_ok = b.size() >= 2;
  const float upper = rule_upper_bound(rule);

  std::vector<PressPoint> list = candidates(analysis, rule, b, upper);
  // A time that is not a number lies nowhere in the song (and would upset the sort).
  std::erase_if(list, [](const PressPoint& p) { return std::isnan(p.t); });
  sort_by_time(list);

  std::optional<Loudness> loud;
  if (on_beat_source(rule.source)) loud.emplace(analysis);
  const double grid_d = grid_divisions(rule.grid);
  const std::uint8_t level_lo = std::max<std::uint8_t>(rule.levelMin, 1);
  const std::uint8_t level_hi = std::clamp<std::uint8_t>(rule.levelMax, 1, 5);
  std::erase_if(list, [&](const PressPoint& p) {
    const double t = p.t;
    if (t < 0.0 || t > analysis.duration) return true;
    if (loud && (t >= loud->audible_end() - 0.12 || loud->quiet(t))) return true;
    if (rule.grid != RuleGrid::Any && grid_ok && off_grid(b, t, grid_d)) return true;
    // Without sections, the level and kind filters let everything through.
    if (!analysis.sections.empty()) {
      const Section& s = deciding_section(analysis.sections, t);
      if (s.level < level_lo || s.level > level_hi) return true;
      if (!rule.kinds.empty() && std::find(rule.kinds.begin(), rule.kinds.end(), s.kind) == rule.kinds.end())
        return true;
    }
    if (!rule.ranges.empty() &&
        std::none_of(rule.ranges.begin(), rule.ranges.end(), [t](const auto& r) { return r[0] <= t && t < r[1]; }))
      return true;
    if (!rule.pos.empty()) {
      if (const std::optional<BeatPosition> at = beat_at_time(analysis, b, t)) {
        // In rule.pos, 0 stands for an offbeat and 1 upwards for the beats of the bar. A time for
        // which no beat is found is kept.
        const unsigned where = at->offbeat ? 0u : at->beat + 1u;
        if (std::find(rule.pos.begin(), rule.pos.end(), where) == rule.pos.end()) return true;
      }
    }
    return false;
  });

  if (rule.snap && grid_ok) {
    // Snapping can put several presses on one grid point, or out of order. The sort and the 2 ms
    // merge leave the strongest of them, so the counting below sees each point once.
    for (PressPoint& p : list) p.t = snap_to_grid(b, p.t, grid_d);
    sort_by_time(list);
    merge_close(list, 0.002);
  }

  if (rule.every >= 2 || rule.skip > 0) {
    const std::size_t every = std::max<std::uint32_t>(rule.every, 1);
    std::vector<PressPoint> kept;
    // With skip 1 and every 4, the presses at indices 1, 5 and 9 remain.
    for (std::size_t i = rule.skip; i < list.size(); i += every) kept.push_back(list[i]);
    list = std::move(kept);
  }

  if (rule.minGapMs > 0) merge_close(list, static_cast<double>(rule.minGapMs) / 1000.0);

  if (rule.perBar > 0 && grid_ok) limit_per_bar(analysis, b, list, rule.perBar);

  // Removal runs before adding, so a manual press at a removed time survives.
  drop_removed(list, rule.removed);
  add_manual(list, rule.added, analysis.duration);
  sort_by_time(list);
  return list;
}

}  // namespace tavrik
