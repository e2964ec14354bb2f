#include "analysis/downbeats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "analysis/drum_hits.h"
#include "analysis/high_band.h"
#include "analysis/toolkit.h"

namespace tavrik {
namespace {

constexpr double kFrameLimit = 9.2e18;  // just under the int64 range; a frame past it is clamped
constexpr double kHitWithin_s = 0.03;
constexpr float kEnvelopeShare = 0.3f;  // the kick envelope alone counts less than a kick hit
constexpr std::int64_t kKickWindowFrames = 7;
constexpr std::int64_t kOnsetWindowFrames = 2;
constexpr float kMostEnergyStep_db = 12.0f;  // a level step this large counts fully
constexpr float kFlatMean = 1e-9f;           // a list of zeros stays as it is
// Drums alone move the chroma by a few thousandths a beat, a chord change by a
// tenth or more; below this mean the harmony says nothing, and its scaling by
// the mean would only blow the drums' pattern up into false bar lines.
constexpr float kLeastHarmonyChange = 0.01f;

// Bar phase weights of kick, snare, harmony change and energy step per bar position.
constexpr std::uint8_t kFourBeats = 4;  // only bars of four score their other positions
constexpr float kDownKick = 0.6f, kDownSnare = 0.35f, kDownEnergy = 0.8f;
constexpr float kBackKick = 0.1f, kBackSnare = 0.3f, kBackHarmony = 0.15f;  // beats 2 and 4
constexpr float kThirdKick = 0.25f, kThirdSnare = 0.2f;                     // beat 3
constexpr std::size_t kFewestBars = 4;                                      // a shorter segment keeps phase 0
// A segment that starts with a step in level (the music out of silence, a drop
// after a break) starts on a bar line. Where the drums repeat every half bar,
// as kicks on 1 and 3 with a backbeat do, nothing else tells 1 from 3; a full
// step weighs about as much as a kick on every downbeat, so a clear pattern
// still outvotes a pickup.
constexpr float kFirstStepDown = 0.5f;

// Kicks on 1 taken for snares put the named snares on one beat of the bar,
// where a backbeat sounds on two: the other positions' named snares come to
// less than this share of that one's. The high band's rises (a snare's noise,
// however it was named) stand for the snares then. Drums alone can move the
// chroma too, at their snares: a harmony change as lopsided as this between
// the odd and the even beats, on the same beats as the snares, is the drums
// and says nothing of the bar. Together they set bar 1 right on 7 of the 9
// synthesised grooves that had it wrong, and changed no bar of the Hydrogen
// kits, the soundfonts or the tuning songs with the drums' harmony between 2
// and 8 times.
constexpr float kLoneSnareShare = 0.25f;
constexpr float kDrumHarmony = 3.0f;
constexpr float kLeastHarmony = 1e-6f;  // a harmony change on one pair alone is as lopsided as any

// A segment's first beat within this share of a beat of one beat after the
// last beat before it runs on from that segment.
constexpr double kRunOnSlack = 0.25;

constexpr std::int64_t kStrengthWindowFrames = 6;
constexpr float kFullStrength = 1.2f;

std::int64_t frame_of(double t, double fps) {
  const double f = std::round(t * fps);
  if (std::isnan(f)) return 0;
  if (f >= kFrameLimit) return std::numeric_limits<std::int64_t>::max() / 2;
  if (f <= -kFrameLimit) return std::numeric_limits<std::int64_t>::min() / 2;
  return static_cast<std::int64_t>(f);
}

// Largest value of f(g) over the frames f0 - r .. f0 + r inside [0, len); 0 at least.
template <class F>
float window_max(std::int64_t f0, std::int64_t r, std::size_t len, F&& f) {
  // Four maxima side by side, each from 0: in any order the largest is the
  // same, and none of them is ever -0.
  constexpr std::int64_t kLanes = 4;
  std::array<float, kLanes> best{};
  const std::int64_t lo = std::max<std::int64_t>(f0 - r, 0);
  const std::int64_t hi = std::min<std::int64_t>(f0 + r, static_cast<std::int64_t>(len) - 1);
  auto take = [&](std::int64_t g, std::size_t lane) {
    best[lane] = std::max(best[lane], f(static_cast<std::size_t>(g)));
  };
  std::int64_t g = lo;
  for (; g + kLanes - 1 <= hi; g += kLanes)
    for (std::int64_t u = 0; u < kLanes; ++u) take(g + u, static_cast<std::size_t>(u));
  for (; g <= hi; ++g) take(g, 0);
  return std::max(std::max(best[0], best[1]), std::max(best[2], best[3]));
}

// window_max of a curve's own values, four frames to a step where the
// processor has the instructions: a curve's value that is not a number is
// passed over there as in window_max, so the largest is the same.
float curve_max(const std::vector<float>& v, std::int64_t f0, std::int64_t r) {
#if defined(__SSE2__)
  const std::int64_t lo = std::max<std::int64_t>(f0 - r, 0);
  const std::int64_t hi = std::min<std::int64_t>(f0 + r, static_cast<std::int64_t>(v.size()) - 1);
  if (hi - lo + 1 >= 4) {
    const float* at = v.data();
    __m128 best = _mm_setzero_ps();
    std::int64_t g = lo;
    // _mm_max_ps(x, best) keeps best where x is not a number, as std::max(best, x) does.
    for (; g + 3 <= hi; g += 4) best = _mm_max_ps(_mm_loadu_ps(at + g), best);
    if (g <= hi) best = _mm_max_ps(_mm_loadu_ps(at + hi - 3), best);  // the last four again: a frame twice changes no maximum
    best = _mm_max_ps(best, _mm_movehl_ps(best, best));
    best = _mm_max_ss(best, _mm_shuffle_ps(best, best, 1));
    return _mm_cvtss_f32(best);
  }
#endif
  return window_max(f0, r, v.size(), [&](std::size_t g) { return v[g]; });
}

// Largest strength of the hits from `it` on within 30 ms of t; 0 when none.
float strongest_near(std::vector<Hit>::const_iterator it, const std::vector<Hit>& hits, double t) {
  float best = 0.0f;
  for (; it != hits.end() && it->t <= t + kHitWithin_s; ++it) best = std::max(best, it->s);
  return best;
}

// Largest strength of the hits within 30 ms of t; 0 when none.
float hit_evidence(const std::vector<Hit>& hits, double t) {
  return strongest_near(first_hit_from(hits, t - kHitWithin_s), hits, t);
}

float mean_or_zero(float sum, std::size_t count) { return count == 0 ? 0.0f : sum / static_cast<float>(count); }

float mean_of(const std::vector<float>& v, std::size_t a, std::size_t b) {
  float sum = 0.0f;
  for (std::size_t i = a; i <= b; ++i) sum += v[i];
  return sum / static_cast<float>(b - a + 1);
}

void normalise_by_mean(std::vector<float>& v) {
  if (v.empty()) return;
  float sum = 0.0f;
  for (float x : v) sum += x;
  const float mean = sum / static_cast<float>(v.size());
  if (mean > kFlatMean)
    for (float& x : v) x /= mean;
}

// The mean of v over the beats of each position of a bar of four.
std::array<float, kFourBeats> per_position(const std::vector<float>& v) {
  std::array<float, kFourBeats> sum{};
  std::array<std::size_t, kFourBeats> count{};
  for (std::size_t k = 0; k < v.size(); ++k) {
    sum[k % kFourBeats] += v[k];
    ++count[k % kFourBeats];
  }
  for (std::size_t p = 0; p < kFourBeats; ++p) sum[p] = mean_or_zero(sum[p], count[p]);
  return sum;
}

}  // namespace

float HitsNear::at(double t) { return strongest_near(cursor_.from(t - kHitWithin_s), cursor_.hits(), t); }

float kick_hit_at(double t, const BarInputs& in) { return hit_evidence(in.kicks, t); }
float snare_hit_at(double t, const BarInputs& in) { return hit_evidence(in.snares, t); }
float faint_backbeat_at(double t, const BarInputs& in) {
  return in.faint_backbeat ? hit_evidence(*in.faint_backbeat, t) : 0.0f;
}

float kick_envelope_at(double t, const BarInputs& in) {
  return curve_max(in.kick_env, frame_of(t, in.fps), kKickWindowFrames);
}

float onset_envelope_at(double t, const BarInputs& in) {
  return curve_max(in.onset_env, frame_of(t, in.fps), kOnsetWindowFrames);
}

float snare_envelope_at(double t, const BarInputs& in) {
  if (!in.snare_env) return 0.0f;
  return curve_max(*in.snare_env, frame_of(t, in.fps), kKickWindowFrames);
}

BarEvidence bar_evidence(std::span<const double> t, const BarInputs& in) {
  const std::size_t m = t.size();
  BarEvidence ev;
  ev.K.assign(m, 0.0f);
  ev.S.assign(m, 0.0f);
  ev.H.assign(m, 0.0f);
  ev.E.assign(m, 0.0f);
  std::size_t named = 0;
  HitsNear kicks(in.kicks), snares(in.snares);
  for (std::size_t k = 0; k < m; ++k) {
    ev.K[k] = std::max(kicks.at(t[k]), kEnvelopeShare * kick_envelope_at(t[k], in));
    ev.S[k] = snares.at(t[k]);
    if (ev.S[k] > 0.0f) ++named;
  }
  // With fewer named snares than one a bar the classifier missed the
  // backbeat, and the few it named were most often kicks: the snare band
  // stands for the snares then, as the kick band does for unnamed kicks.
  if (in.snare_env && named * kFourBeats < m)
    for (std::size_t k = 0; k < m; ++k) ev.S[k] = std::min(1.0f, snare_envelope_at(t[k], in));
  // The chroma of the two beats after k is that of the two before k + 2.
  std::vector<ChromaRow> two_beats(m > 2 ? m - 2 : 0);
  for (std::size_t k = 0; k + 2 < m; ++k) two_beats[k] = section_chroma(in.chroma, t[k], t[k + 2]);
  for (std::size_t k = 2; k + 2 < m; ++k) {
    const ChromaRow& x = two_beats[k - 2];
    const ChromaRow& y = two_beats[k];
    float dot = 0.0f;
    for (std::size_t p = 0; p < x.size(); ++p) dot += x[p] * y[p];
    ev.H[k] = 1.0f - dot;
  }
  const std::size_t L = in.frame_db.size();
  // The first beat looks back one beat as well: where the music starts on it,
  // the step from silence marks the bar line that every intro begins with.
  // A beat's level before it is the one after the beat before it.
  if (L > 0) {
    float after_last = 0.0f;
    for (std::size_t k = m > 1 ? 0 : 1; k + 1 < m; ++k) {
      const std::size_t a = std::min(trunc_index(t[k] * in.fps), L - 1);
      const std::size_t c = std::min(trunc_index(t[k + 1] * in.fps), L - 1);
      const float after = mean_of(in.frame_db, a, std::max(a, c));
      float before = after_last;
      if (k == 0) {
        const std::size_t z = std::min(trunc_index((2.0 * t[0] - t[1]) * in.fps), L - 1);
        before = mean_of(in.frame_db, z, std::max(z, a));
      }
      after_last = after;
      ev.E[k] = std::min(std::fabs(after - before), kMostEnergyStep_db) / kMostEnergyStep_db;
    }
  }
  if (m > 0) ev.first_step = ev.E[0];
  float harmony = 0.0f;
  for (float h : ev.H) harmony += h;
  if (m > 0 && harmony / static_cast<float>(m) < kLeastHarmonyChange) std::fill(ev.H.begin(), ev.H.end(), 0.0f);
  normalise_by_mean(ev.K);
  normalise_by_mean(ev.S);
  normalise_by_mean(ev.H);
  normalise_by_mean(ev.E);
  return ev;
}

void read_past_the_labels(BarEvidence& ev, std::span<const double> t, const BarInputs& in) {
  std::array<float, kFourBeats> s = per_position(ev.S);
  std::array<float, kFourBeats> sorted = s;
  std::sort(sorted.begin(), sorted.end());
  if (in.high_level && sorted[2] < kLoneSnareShare * sorted[3]) {
    for (std::size_t k = 0; k < t.size() && k < ev.S.size(); ++k) ev.S[k] = high_level_rise_at(t[k], in);
    normalise_by_mean(ev.S);
    s = per_position(ev.S);
  }
  const std::array<float, kFourBeats> h = per_position(ev.H);
  const float h_odd = h[1] + h[3], h_even = h[0] + h[2];
  const float s_odd = s[1] + s[3], s_even = s[0] + s[2];
  const bool with_the_snares = (h_odd - h_even) * (s_odd - s_even) > 0.0f;
  if (with_the_snares && std::max(h_odd, h_even) > kDrumHarmony * std::max(std::min(h_odd, h_even), kLeastHarmony))
    std::fill(ev.H.begin(), ev.H.end(), 0.0f);
}

std::size_t choose_bar_phase(const BarEvidence& ev, std::uint8_t b, std::size_t bar_line) {
  const std::size_t m = ev.K.size();
  if (m == 0 || b == 0) return 0;
  const bool four = b == kFourBeats;
  std::size_t best_c = 0;
  float best = -std::numeric_limits<float>::infinity();
  for (std::size_t c = 0; c < b; ++c) {
    float sum = 0.0f;
    for (std::size_t k = 0; k < m; ++k) {
      const std::size_t pos = (k + b - c % b) % b;
      const float K = ev.K[k], S = ev.S[k], H = ev.H[k], E = ev.E[k];
      float w = 0.0f;
      if (pos == 0)
        w = ((kDownKick * K + H) - kDownSnare * S) + kDownEnergy * E;
      else if (four && (pos == 1 || pos == 3))
        w = (-kBackKick * K + kBackSnare * S) - kBackHarmony * H;
      else if (four && pos == 2)
        w = kThirdKick * K - kThirdSnare * S;
      sum += w;
    }
    const float score = sum / static_cast<float>(m) + (c == bar_line % b ? kFirstStepDown * ev.first_step : 0.0f);
    if (score > best) {
      best = score;
      best_c = c;
    }
  }
  return best_c;
}

float beat_strength(double t, const BarInputs& in) {
  const std::size_t len = std::min(in.kick_env.size(), in.onset_env.size());
  const float v = window_max(frame_of(t, in.fps), kStrengthWindowFrames, len,
                             [&](std::size_t g) { return 0.5f * in.kick_env[g] + in.onset_env[g]; });
  return std::clamp(v / kFullStrength, 0.0f, 1.0f);
}

std::vector<Beat> assign_bars(const std::vector<double>& beats, const std::vector<TempoSeg>& tempo, std::uint8_t b,
                              const BarInputs& in) {
  std::vector<Beat> out;
  if (b == 0) return out;
  out.reserve(beats.size());
  const std::int64_t B = b;
  std::int64_t C = 0;
  for (std::size_t i = 0; i < tempo.size(); ++i) {
    const auto first = std::lower_bound(beats.begin(), beats.end(), tempo[i].start);
    auto end = i + 1 == tempo.size() ? beats.end() : std::lower_bound(beats.begin(), beats.end(), tempo[i].end);
    end = std::max(end, first);
    const std::span<const double> seg(first, end);
    const std::size_t m = seg.size();
    if (m == 0) continue;
    // Beats that run on from the segment before, the first a beat after its
    // last, carry its bars on: a tempo change inside a bar starts none.
    std::optional<std::size_t> carried;
    if (!out.empty() && m > 1) {
      const double beat_s = (seg.back() - seg.front()) / static_cast<double>(m - 1);
      if (std::fabs(seg.front() - out.back().t - beat_s) < kRunOnSlack * beat_s)
        carried = (std::size_t{b} - out.back().n % std::size_t{b}) % b;
    }
    std::size_t p = carried.value_or(0);
    if (m >= kFewestBars * std::size_t{b}) {
      BarEvidence ev = bar_evidence(seg, in);
      if (b == kFourBeats) read_past_the_labels(ev, seg, in);
      p = choose_bar_phase(ev, b, carried.value_or(0));
    }
    // The beats before the first downbeat end the bar they run on from, or
    // make a bar of their own.
    if (p != 0 && !(carried && *carried == p)) ++C;
    for (std::size_t k = 0; k < m; ++k) {
      const std::int64_t d = static_cast<std::int64_t>(k) - static_cast<std::int64_t>(p);
      const std::int64_t q = d >= 0 ? d / B : -((-d + B - 1) / B);
      const std::int64_t r = d - q * B;
      Beat beat;
      beat.t = seg[k];
      beat.bar = static_cast<std::int32_t>(C + q);
      beat.n = static_cast<std::uint8_t>(r + 1);
      beat.s = beat_strength(seg[k], in);
      out.push_back(beat);
    }
    C = static_cast<std::int64_t>(out.back().bar) + 1;
  }
  auto down = std::find_if(out.begin(), out.end(), [](const Beat& x) { return x.n == 1; });
  if (down != out.end()) {
    const std::int32_t B1 = down->bar;
    for (Beat& x : out) x.bar -= B1;
  }
  return out;
}

}  // namespace tavrik
