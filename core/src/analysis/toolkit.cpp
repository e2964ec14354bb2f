#include "analysis/toolkit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tavrik {
namespace {

std::size_t to_index(double r) {
  if (!(r > 0.0)) return 0;
  if (r >= 1.8446744073709552e19) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(r);
}

// Where on its rise from the valley to the peak a hit is placed. A kick's low
// end may build for tens of milliseconds; its start is where the rise begins.
constexpr float kKickRiseShare = 0.1f;

std::size_t sat_add(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

}  // namespace

std::size_t round_index(double v) { return to_index(std::round(v)); }
std::size_t floor_index(double v) { return to_index(std::floor(v)); }
std::size_t ceil_index(double v) { return to_index(std::ceil(v)); }
std::size_t trunc_index(double v) { return to_index(std::trunc(v)); }

float largest_of(const std::vector<float>& x, float least) {
  // Eight maxima side by side, which the compiler keeps in one vector. In
  // any order the largest is the same, but for the sign of a zero, which no
  // use of it tells apart.
  constexpr std::size_t kLanes = 8;
  std::array<float, kLanes> top;
  top.fill(least);
  std::size_t k = 0;
  for (; k + kLanes <= x.size(); k += kLanes)
    for (std::size_t u = 0; u < kLanes; ++u) top[u] = x[k + u] > top[u] ? x[k + u] : top[u];
  for (; k < x.size(); ++k) top[0] = x[k] > top[0] ? x[k] : top[0];
  float best = least;
  for (float t : top) best = t > best ? t : best;
  return best;
}

StrengthScale::StrengthScale(const std::vector<float>& values)
    : top(std::max(dsp::percentile(values, 0.98), 0.000001f)) {}

float StrengthScale::operator()(float v) const { return std::min(1.0f, std::max(0.0f, v / top)); }

double refine_onset_time(const dsp::FilterBank& bank, double t, HitKind kind) {
  return refine_onset_time(bank, t, kind, kind == HitKind::Kick ? kKickRiseShare : kRiseShare);
}

double refine_onset_time(const dsp::FilterBank& bank, double t, HitKind kind, float share) {
  const bool low = kind == HitKind::Kick || kind == HitKind::Bass;
  const bool high = kind == HitKind::Snare || kind == HitKind::Hat || kind == HitKind::Clap;
  dsp::EnvelopeReader reader(bank,
                             low ? dsp::BankEnvelope::Low : high ? dsp::BankEnvelope::High : dsp::BankEnvelope::Wide);
  if (reader.empty()) return t;
  const double R = bank.env_rate;
  const std::size_t len = reader.size();
  const double w = low ? 0.035 : 0.025;
  const std::size_t lo = round_index((t - 0.02) * R);
  const std::size_t hi = std::min(len - 1, round_index((t + w) * R));
  if (lo >= hi) return t;
  // Every value read lies from the valley's furthest reach before lo to a
  // swell's furthest past hi: taken at once.
  const std::size_t reach = round_index(0.045 * R);
  const std::size_t base = lo > reach ? lo - reach : 0;
  const float* const values = reader.window(base, std::min(len, sat_add(hi, sat_add(reach, 2))));
  auto E = [&](std::size_t i) { return values[i - base]; };

  std::size_t p = lo;
  for (std::size_t i = lo + 1; i <= hi; ++i)
    if (E(i) > E(p)) p = i;
  const std::size_t d = std::min({p, len - 1, reach});
  // A kick whose body swells past the window began its rise at the attack: the
  // valley next to the peak would be a ripple trough of the body, so the rise
  // is measured from the lowest level of the whole window, where it first
  // crosses the quarter level.
  auto rises_past = [&] {
    for (std::size_t i = hi + 1; i < len && i <= hi + d; ++i)
      if (E(i) > E(p)) return true;
    return false;
  };
  const bool swelling = kind == HitKind::Kick && rises_past();
  const std::size_t from = swelling ? lo : p - d;
  std::size_t v = from;
  for (std::size_t i = from + 1; i <= p; ++i)
    if (E(i) < E(v)) v = i;
  if (E(p) <= 1.15f * E(v)) return t;

  const float u = E(v) + share * (E(p) - E(v));
  std::size_t c = p;
  if (swelling)
    for (c = v; c < p && E(c + 1) <= u;) ++c;
  else
    while (c > v && E(c) > u) --c;
  const double e0 = E(c);
  const double e1 = E(std::min(c + 1, len - 1));
  const double f = std::fabs(e1 - e0) <= 1e-12 ? 0.0 : std::clamp((static_cast<double>(u) - e0) / (e1 - e0), 0.0, 1.0);
  return (static_cast<double>(c) + f) / R + (low ? 0.0018 : 0.0);
}

float bar_level(const SpanContext& ctx, std::size_t i) {
  if (i >= ctx.starts.size()) throw std::out_of_range("bar_level: span index past the span starts");
  const std::size_t N = ctx.values.size();
  if (N == 0) return 0.0f;
  const double a = ctx.starts[i];
  const double b = i + 1 < ctx.span_count ? ctx.starts[i + 1] : ctx.end;
  double c = b;
  for (double m : ctx.marker_times)
    if (a + 0.25 * (b - a) < m && m < b && m < c) c = m;
  const std::size_t lo = std::min(floor_index(a * ctx.fps), N - 1);
  const std::size_t hi = std::max(std::min(floor_index(c * ctx.fps), N), lo + 1);
  float sum = 0.0f;
  for (std::size_t k = lo; k < hi; ++k) sum += ctx.values[k];
  return sum / static_cast<float>(hi - lo);
}

}  // namespace tavrik
