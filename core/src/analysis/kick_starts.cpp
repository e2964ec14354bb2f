#include "analysis/kick_starts.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/toolkit.h"
#include "dsp/filters.h"
#include "dsp/parallel.h"

namespace tavrik {
namespace {

// The start is sought from 20 ms before the kick's time to 20 ms after it.
// A body that starts high and sweeps down reaches the low band up to about
// 20 ms late; sought further back in a mix, a bass or pad note's rise was
// taken for it.
constexpr double kLead_s = 0.02, kLag_s = 0.02;
// A sweep that starts high and falls slowly reaches the low band up to about
// 60 ms after its start: where no rise is found within 20 ms before the
// kick's time, its start is the last rise up to 60 ms back (never before the
// kick before it), so that a hat further back is not taken for it.
constexpr double kDeepLead_s = 0.06;
// Above 300 Hz a kick's click and the top of its sweep stand out of the
// tail of the kick before it and of a bass line, which lie below. In a mix
// a bright bass's harmonics and a pad can fill that band; the click still
// stands out above 4.5 kHz.
constexpr double kCut_hz = 300.0, kTopCut_hz = 4500.0;
// Levels are the peaks of 0.25 ms blocks. A start is where the peak of the
// next 2 ms is more than three times that of the 8 ms before and at least a
// tenth of the kick's own peak over the 30 ms from its time: of several such
// rises, the one that stands out most from what came before.
constexpr double kBlock_s = 0.00025, kRise_s = 0.002, kBefore_s = 0.008, kPeak_s = 0.03;
constexpr float kJump = 3.0f, kLeastShare = 0.1f;
// A kick whose own attack is at its time keeps it: the track under 400 Hz,
// or the whole track, rises there (over the 3 ms from 1 ms before it against
// the 8 ms before that) by twice or by half again. Before such a kick, a
// rise is another drum's, such as a hat ahead of a kick whose sample starts late.
constexpr double kAttackLow_hz = 400.0;
constexpr double kAttackFrom_s = 0.001, kAttackTo_s = 0.002, kAttackBefore_s = 0.008;
constexpr float kAttackLowJump = 2.0f, kAttackJump = 1.5f;
constexpr double kWarmUp_s = 0.004;  // the filters settle before the first level they give
constexpr std::size_t kKicksPerChunk = 256;

// Samples a level block holds at a rate.
std::size_t block_samples(double rate) { return std::max<std::size_t>(1, round_index(kBlock_s * rate)); }
const std::size_t kBeforeBlocks = static_cast<std::size_t>(std::lround(kBefore_s / kBlock_s));
const std::size_t kRiseBlocks = static_cast<std::size_t>(std::lround(kRise_s / kBlock_s));

// The peak of |v| over [begin, end).
float peak_of(const float* v, std::size_t begin, std::size_t end) {
  float p = 0.0f;
  for (std::size_t i = begin; i < end; ++i) p = std::max(p, std::fabs(v[i]));
  return p;
}

// Whether the kick's own attack sounds at x[a]: the whole track, or the
// track under 400 Hz, rises there over the stretch before. x holds at least
// the 8 ms before that stretch and a few milliseconds more for the filter.
bool attack_at(const float* x, std::size_t a, double rate, const dsp::Biquad& low) {
  const std::size_t from = a - round_index(kAttackFrom_s * rate), to = a + round_index(kAttackTo_s * rate);
  const std::size_t before = from - round_index(kAttackBefore_s * rate);
  if (peak_of(x, from, to) > kAttackJump * peak_of(x, before, from)) return true;
  const std::size_t low_from = before - round_index(kWarmUp_s * rate);
  std::vector<float> z(x + low_from, x + to);
  dsp::biquad_forward(z, low);
  return peak_of(z.data(), from - low_from, to - low_from) >
         kAttackLowJump * peak_of(z.data(), before - low_from, from - low_from);
}

// The start of the rise that stands out most in y (a band of the track, as
// magnitudes) from y[first] to y[last], a rise after y[a] only where none
// came before it; with `latest`, of the last rise alone, the one nearest the
// kick. None (-1) without one.
std::ptrdiff_t best_rise(const std::vector<float>& y, std::size_t first, std::size_t a, std::size_t last,
                         double rate, bool latest = false) {
  const std::size_t block = block_samples(rate), before_blocks = kBeforeBlocks, rise_blocks = kRiseBlocks;
  const float least = kLeastShare * peak_of(y.data(), a, a + round_index(kPeak_s * rate));
  // Block peaks from the before window of `first` on: block k starts at y[b0 + k * block].
  const std::size_t b0 = first - before_blocks * block;
  std::vector<float> top((y.size() - b0) / block);
  for (std::size_t k = 0; k < top.size(); ++k)
    top[k] = *std::max_element(y.begin() + static_cast<std::ptrdiff_t>(b0 + k * block),
                               y.begin() + static_cast<std::ptrdiff_t>(b0 + (k + 1) * block));
  auto top_peak = [&](std::size_t k0, std::size_t k1) {
    return *std::max_element(top.begin() + static_cast<std::ptrdiff_t>(k0),
                             top.begin() + static_cast<std::ptrdiff_t>(k1));
  };
  std::size_t best = 0;  // where the best rise's block starts, in y
  float best_ratio = 0.0f, best_before = 0.0f;
  bool rising = false;  // whether the block before was a rise's
  for (std::size_t k = before_blocks; k + rise_blocks <= top.size(); ++k) {
    const std::size_t s = b0 + k * block;
    // A rise after the kick's time is its start only where none came before:
    // there, the kick's time sits on the tail of the kick before it.
    if (s > last || (s > a && best_ratio > 0.0f)) break;
    const float before = top_peak(k - before_blocks, k), rise = top_peak(k, k + rise_blocks);
    if (!(rise >= least && rise > kJump * before)) {
      rising = false;
      continue;
    }
    if (latest && !rising) best_ratio = 0.0f;  // a rise of its own: the ones before it no longer count
    rising = true;
    const float ratio = before > 0.0f ? rise / before : std::numeric_limits<float>::max();
    if (ratio > best_ratio) {
      best_ratio = ratio;
      best = s;
      best_before = before;
    }
  }
  if (!(best_ratio > 0.0f)) return -1;
  // The first sample of the rise above the level before it.
  const float u = std::max(best_before, least);
  for (std::size_t i = best; i < best + rise_blocks * block; ++i)
    if (y[i] > u) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

// |x| through a filter.
std::vector<float> magnitudes(const float* x, std::size_t n, const dsp::Biquad& filter) {
  std::vector<float> y(x, x + n);
  dsp::biquad_forward(y, filter);
  for (float& v : y) v = std::fabs(v);
  return y;
}

struct StartFilters {
  dsp::Biquad cut, top, low;
};

double kick_start(const dsp::Samples& samples, double rate, const StartFilters& filters, double t, double earliest_s,
                  std::vector<float>& buf) {
  const std::size_t block = block_samples(rate);
  const std::size_t at = round_index(t * rate);
  const std::size_t first = round_index(std::max(t - kLead_s, earliest_s) * rate);
  const std::size_t last = round_index((t + kLag_s) * rate);
  const std::size_t attack_lead = round_index((kAttackFrom_s + kAttackBefore_s) * rate);
  const std::size_t lead_in = kBeforeBlocks * block + round_index(kWarmUp_s * rate);
  const std::size_t end = std::max(at + round_index(kPeak_s * rate), last + kRiseBlocks * block) + 1;
  if (first > at || end > samples.size() || first < lead_in || at < attack_lead + lead_in) return t;
  const std::size_t deep = std::max(round_index(std::max(t - kDeepLead_s, earliest_s) * rate), lead_in);
  const std::size_t base = std::min(deep, at - attack_lead) - lead_in;
  const float* x = samples.read(base, end, buf);
  const std::size_t n = end - base;
  if (attack_at(x, at - base, rate, filters.low)) return t;
  const std::vector<float> y = magnitudes(x, n, filters.cut);
  std::ptrdiff_t i = best_rise(y, first - base, at - base, last - base, rate);
  if (i < 0) i = best_rise(magnitudes(x, n, filters.top), first - base, at - base, last - base, rate);
  if (i < 0 && deep < first) i = best_rise(y, deep - base, at - base, first - base, rate, true);
  return i < 0 ? t : std::max(static_cast<double>(base + static_cast<std::size_t>(i)) / rate, earliest_s);
}

}  // namespace

std::vector<double> kick_starts(const std::vector<Hit>& kicks, const dsp::Samples& samples, std::uint32_t sample_rate) {
  std::vector<double> starts(kicks.size());
  for (std::size_t i = 0; i < kicks.size(); ++i) starts[i] = kicks[i].t;
  if (sample_rate == 0) return starts;
  const double rate = static_cast<double>(sample_rate);
  const StartFilters filters{dsp::high_pass(kCut_hz, rate), dsp::high_pass(kTopCut_hz, rate),
                             dsp::low_pass(kAttackLow_hz, rate)};
  dsp::parallel_chunks(kicks.size(), kKicksPerChunk, [&](std::size_t begin, std::size_t end) {
    std::vector<float> buf;
    for (std::size_t i = begin; i < end; ++i)
      starts[i] = kick_start(samples, rate, filters, kicks[i].t, i > 0 ? kicks[i - 1].t + kHitGap_s : 0.0, buf);
  });
  // Each start is clear of the kick before it; a start that kick's own start
  // moved later, within the gap, goes the gap after it.
  for (std::size_t i = 1; i < starts.size(); ++i) starts[i] = std::max(starts[i], starts[i - 1] + kHitGap_s);
  return starts;
}

}  // namespace tavrik
