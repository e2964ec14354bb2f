#include "analysis/cuts.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "analysis/hit_list.h"
#include "analysis/sections.h"
#include "analysis/tempo.h"
#include "analysis/toolkit.h"
#include "dsp/filters.h"
#include "dsp/parallel.h"

namespace tavrik {
namespace {

// Beat period and snapping (see median_beat_period and snap_to_half_beat in the header).
constexpr double kNoBeatsPeriod_s = 0.5;
constexpr double kShortestPeriod_s = 0.1;
constexpr double kSnapWithin_s = 0.045;

constexpr double kDropNearDownbeat_s = 0.1;  // a bar this close to a drop belongs to it

// Cuts: the mix falls by 12 dB within 0.12 s against the quiet end of the two seconds before.
constexpr std::size_t kFewestCutBeats = 8;
constexpr double kShortestTrack_s = 6.0;
constexpr double kShortestCutBeats = 0.7, kShortestCut_s = 0.2;
constexpr double kLongestCutBeats = 8.0, kLongestCutExtra_s = 0.3;
constexpr float kBelowAnyLevel_db = -200.0f;
constexpr double kFall_s = 0.12;
constexpr double kBefore_s = 2.0;
constexpr int kBeforeGapFrames = 2;           // the before window stops short of the fall
constexpr float kAudibleBelowTop_db = 45.0f;  // the track's audible part, against its loudest frame
constexpr float kFall_db = 12.0f;
constexpr double kQuietPercentile = 0.2;
constexpr float kRefBelowTop_db = 30.0f;    // a fall from an already quiet passage is no cut
constexpr float kCutStartsBelow_db = 6.0f;  // the cut starts once this far under the reference
constexpr float kCutEndsBelow_db = 8.0f;    // and ends once back within this of it
constexpr double kCutLead_s = 0.01;
constexpr float kCutStrength = 0.7f;
constexpr std::size_t kFramesPerRefChunk = 4096;
constexpr std::size_t kCountBlock = 32;  // frames counted before the count is looked at

// Drop starts: downbeats from two bars before the drop to eight after.
constexpr std::size_t kFewestDropDownbeats = 6;
constexpr int kBarsBefore = 2;
constexpr int kBarsAfter = 8;
constexpr int kBarsRead = 3;  // a candidate reads its bar and the next, D[k + 2]
constexpr std::size_t kFewestDropBars = 3;
constexpr double kLoudPercentile = 0.75;
constexpr float kBelowLoud_db = 3.0f;
constexpr double kCutEndNear_s = 0.12;
constexpr float kJump_db = 6.0f;
constexpr double kMoveAtLeast_s = 0.1;
constexpr double kSectionKeeps_s = 0.5;  // neither section shrinks to nothing

}  // namespace

double median_beat_period(const std::vector<Beat>& beats) {
  if (beats.size() < 2) return kNoBeatsPeriod_s;
  std::vector<double> d;
  d.reserve(beats.size() - 1);
  for (std::size_t i = 1; i < beats.size(); ++i) d.push_back(beats[i].t - beats[i - 1].t);
  const double median = median_of(std::move(d));
  return median >= kShortestPeriod_s ? median : kShortestPeriod_s;
}

double snap_to_half_beat(std::span<const double> B, double x) {
  const std::size_t n = B.size();
  const std::size_t k = static_cast<std::size_t>(std::upper_bound(B.begin(), B.end(), x) - B.begin());
  const std::size_t c = k == 0 ? 1 : std::min(k, n - 1);
  const double prev = B[c - 1], next = B[c], mid = (prev + next) * 0.5;
  double best = x, limit = kSnapWithin_s;
  if (std::fabs(prev - x) <= limit) {
    best = prev;
    limit = std::fabs(prev - x);
  }
  if (std::fabs(mid - x) <= limit) {
    best = mid;
    limit = std::fabs(mid - x);
  }
  if (std::fabs(next - x) <= limit) best = next;
  return best;
}

std::vector<double> downbeat_times(const std::vector<Beat>& beats) {
  std::vector<double> D;
  for (const Beat& b : beats)
    if (b.n == 1) D.push_back(b.t);
  return D;
}

float bar_power_db(const std::vector<float>& P, double fps, double x0, double x1) {
  return low_band_db(P, frame_window(P.size(), fps, x0, x1));
}

std::vector<float> drop_bar_levels(const std::vector<double>& D, double A, double B, double fps,
                                   const std::vector<float>& low_power) {
  std::vector<float> out;
  for (std::size_t j = 0; j + 1 < D.size(); ++j)
    if (D[j] >= A - kDropNearDownbeat_s && D[j + 1] <= B + kDropNearDownbeat_s)
      out.push_back(bar_power_db(low_power, fps, D[j], D[j + 1]));
  return out;
}

std::vector<Event> find_cuts(const std::vector<Beat>& beats, const std::vector<float>& L, double fps,
                             double duration) {
  std::vector<Event> cuts;
  const std::size_t N = L.size();
  if (beats.size() < kFewestCutBeats || N < trunc_index(kShortestTrack_s * fps)) return cuts;
  const std::vector<double> B = beat_times(beats);
  const double period = median_beat_period(beats);
  const double shortest = std::max(kShortestCutBeats * period, kShortestCut_s);
  const double longest = kLongestCutBeats * period + kLongestCutExtra_s;

  const float top = largest_of(L, kBelowAnyLevel_db);
  const std::size_t W = round_index(kFall_s * fps);
  const std::size_t W2 = trunc_index(kBefore_s * fps);

  std::size_t first = 0, last = N - 1;
  bool any = false;
  for (std::size_t k = 0; k < N; ++k)
    if (L[k] > top - kAudibleBelowTop_db) {
      if (!any) first = k;
      last = k;
      any = true;
    }
  if (!any) last = N - 1;

  // The quiet end of the frames [a, e) (dsp::percentile's pick) rules a fall
  // to `after` out when it lies under `least` or less than a fall above
  // `after`. Any value below one that does would too, so the pick does
  // exactly when more values than its rank do: counted, not sorted, and with
  // every value finite only until that is decided. Most falls of a track are
  // its drums' decays, ruled out this way.
  const bool all_finite = std::all_of(L.begin(), L.end(), [](float v) { return std::isfinite(v); });
  const float least = top - kRefBelowTop_db;
  auto ruled_out = [&](std::size_t a, std::size_t e, float after) {
    auto rules_out = [&](float v) { return v < least || after > v - kFall_db; };
    std::size_t n = 0;
    if (e <= a) return false;
    if (all_finite) {
      // Whole blocks of a fixed length, which the compiler counts in vectors.
      const std::size_t rank = dsp::percentile_rank(e - a, kQuietPercentile);
      std::size_t k = a;
      for (; k + kCountBlock <= e; k += kCountBlock) {
        for (std::size_t u = 0; u < kCountBlock; ++u) n += rules_out(L[k + u]) ? 1 : 0;
        if (n > rank) return true;
      }
      for (; k < e; ++k) n += rules_out(L[k]) ? 1 : 0;
      return n > rank;
    }
    std::size_t finite = 0;
    for (std::size_t k = a; k < e; ++k)
      if (std::isfinite(L[k])) {
        ++finite;
        n += rules_out(L[k]) ? 1 : 0;
      }
    return finite > 0 && n > dsp::percentile_rank(finite, kQuietPercentile);
  };
  // The level a fall at frame i is measured against, when the fall from i
  // can start a cut; it hangs on i alone.
  auto fall_ref = [&](std::size_t i, std::vector<float>& before) -> std::optional<float> {
    const std::size_t j = i + W;
    if (L[j] > L[i] - kFall_db) return std::nullopt;
    const std::size_t a = i - W2, e = i - kBeforeGapFrames;
    if (ruled_out(a, e, L[j])) return std::nullopt;
    before.assign(L.begin() + static_cast<std::ptrdiff_t>(a), L.begin() + static_cast<std::ptrdiff_t>(e));
    const float ref = dsp::percentile(before, kQuietPercentile);
    if (ref < least || L[j] > ref - kFall_db) return std::nullopt;
    return ref;
  };
  std::vector<float> before;
  const std::size_t from = std::max(first + W2, W2 + kBeforeGapFrames);
  // With threads to spare, every frame's is found beforehand, side by side.
  std::vector<std::optional<float>> refs;
  if (dsp::parallel_width() > 1 && from + W < last) {
    refs.resize(last - W - from);
    dsp::parallel_chunks(refs.size(), kFramesPerRefChunk, [&](std::size_t b, std::size_t e) {
      std::vector<float> own;
      for (std::size_t k = b; k < e; ++k) refs[k] = fall_ref(from + k, own);
    });
  }
  std::size_t i = from;
  while (i + W < last) {
    const std::size_t j = i + W;
    // The frames without a fall, most of them, are passed over here.
    if (L[j] > L[i] - kFall_db) {
      ++i;
      continue;
    }
    const std::optional<float> found = refs.empty() ? fall_ref(i, before) : refs[i - from];
    if (!found) {
      ++i;
      continue;
    }
    const float ref = *found;
    std::size_t fs = i;
    while (fs < j && !(L[fs] < ref - kCutStartsBelow_db)) ++fs;
    std::size_t fe = fs + W;
    while (fe < last && !(L[fe] > ref - kCutEndsBelow_db)) ++fe;
    if (fe >= last) break;
    const double length = static_cast<double>(fe - fs) / fps;
    i = fe + 1;
    if (shortest <= length && length <= longest) {
      const double start = snap_to_half_beat(B, static_cast<double>(fs) / fps - kCutLead_s);
      const double snapped = snap_to_half_beat(B, static_cast<double>(fe) / fps);
      const double end = std::isnan(snapped) ? duration : std::min(duration, snapped);
      cuts.push_back(Event{EventKind::Cut, start, end, kCutStrength});
    }
  }
  return cuts;
}

void refine_drop_starts(std::vector<Section>& sections, const std::vector<double>& D, const std::vector<Event>& cuts,
                        const BandEnvelopes& env, double fps) {
  if (D.size() < kFewestDropDownbeats || sections.size() < 2) return;
  const float ref_db = section_reference_db(sections, env, fps);
  const std::vector<float>& P = env.low_power;
  for (std::size_t v = 1; v < sections.size(); ++v) {
    if (sections[v].kind != SectionKind::Drop) continue;
    const double A = sections[v].start, Bend = sections[v].end;
    const std::size_t e =
        static_cast<std::size_t>(std::lower_bound(D.begin(), D.end(), A - kDropNearDownbeat_s) - D.begin());
    const std::size_t lo = std::max<std::size_t>(e < kBarsBefore ? 0 : e - kBarsBefore, 1);
    const std::size_t hi = std::min(D.size() - kBarsRead, e + kBarsAfter);
    if (hi <= lo) continue;
    const std::vector<float> levels = drop_bar_levels(D, A, Bend, fps, P);
    if (levels.size() < kFewestDropBars) continue;
    const float thr = dsp::percentile(levels, kLoudPercentile) - kBelowLoud_db;

    std::optional<double> y;
    for (std::size_t k = lo; k <= hi && !y; ++k)
      for (const Event& c : cuts)
        if (std::fabs(c.end - D[k]) < kCutEndNear_s) {
          y = D[k];
          break;
        }
    for (std::size_t k = lo; k <= hi && !y; ++k) {
      const float prev = bar_power_db(P, fps, D[k - 1], D[k]);
      const float cur = bar_power_db(P, fps, D[k], D[k + 1]);
      const float next = bar_power_db(P, fps, D[k + 1], D[k + 2]);
      if (prev <= cur - kJump_db && cur >= thr && next >= thr) y = D[k];
    }
    if (!y || std::fabs(*y - A) < kMoveAtLeast_s) continue;
    Section& before = sections[v - 1];
    if (*y >= Bend - kSectionKeeps_s || *y <= before.start + kSectionKeeps_s) continue;
    before.end = *y;
    sections[v].start = *y;
    before.db = level_db(env, fps, before.start, *y) - ref_db;
    before.level = level_class(before.db);
    sections[v].db = level_db(env, fps, *y, Bend) - ref_db;
    sections[v].level = level_class(sections[v].db);
    if (before.level < sections[v].level &&
        (before.kind == SectionKind::Verse || before.kind == SectionKind::Drop) && v >= 2)
      before.kind = SectionKind::Build;
  }
}

}  // namespace tavrik
