// Items on the drum loop: decode, analysis and pad rules.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "analysis/pipeline.h"
#include "diag/selftest.h"
#include "diag/selftest_signals.h"
#include "engine/presets.h"
#include "rules/rules.h"

namespace tavrik::diag {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t ms_since(Clock::time_point t0) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// Text beyond 255 bytes is cut rather than overrun, since snprintf is given the buffer size and
// still ends the text with a null. The specifiers must match the argument types exactly, so 64-bit
// counts are cast to unsigned long long for %llu before they come here.
template <class... A>
std::string format(const char* f, A... a) {
  char buf[256];
  std::snprintf(buf, sizeof buf, f, a...);
  return buf;
}

// The shared shape of the self-test's rules: every list empty, the whole range.
PadRule base_rule(RuleSource source, float min, bool pattern) {
  PadRule r;
  r.source = source;
  r.min = min;
  r.max = 1.0f;
  r.bars = 4;
  r.every = 1;
  r.skip = 0;
  r.minGapMs = 0;
  r.perBar = 0;
  r.grid = RuleGrid::Any;
  r.levelMin = 1;
  r.levelMax = 5;
  r.snap = false;
  r.pattern = pattern;
  return r;
}

// Counts the presses of the first pad with this source; later pads with the same source are not
// looked at. A preset without such a pad gives 0, which judge_pad_rules turns into a failed item.
std::size_t preset_count(const Analysis& a, const std::vector<Pad>& pads, RuleSource source) {
  for (const Pad& p : pads)
    if (p.rule.source == source) return evaluate_rules(a, p.rule).size();
  return 0;
}

}  // namespace

ItemOutcome decode_item(const SelftestParts& parts, const std::vector<std::uint8_t>& wav,
                        std::optional<decode::DecodedMono>& decoded) {
  auto t0 = Clock::now();
  auto r = parts.decode(wav, std::string("wav"));
  // On failure `decoded` is left as it was, so a caller that passed it in empty makes
  // analysis_item answer "nothing decoded".
  if (!r) return {false, r.error()};
  decoded = std::move(*r);
  // A sample rate of 0 gives a length of 0.0 s instead of a division by zero.
  double seconds = decoded->sample_rate ? static_cast<double>(decoded->samples.size()) / decoded->sample_rate : 0.0;
  return {true, format("%.1f s of audio in %llu ms", seconds, static_cast<unsigned long long>(ms_since(t0)))};
}

// Takes for each reference beat the distance to the nearest found beat, and keeps the largest of
// these. Surplus found beats do not count against the analysis here; a wrong tempo or too few
// kicks does.
ItemOutcome judge_analysis(const Analysis& a, const std::vector<double>& reference_beats, std::uint64_t took_ms) {
  double worst = 0.0;
  for (double ref : reference_beats) {
    // The distance is capped at 1 s, so an analysis with no beats reports a worst beat of 1000.0
    // ms and fails the 4 ms limit.
    double nearest = 1.0;
    for (const Beat& b : a.beats) {
      double d = std::abs(b.t - ref);
      if (d < nearest) nearest = d;  // a NaN distance never wins
    }
    if (nearest > worst) worst = nearest;
  }
  std::size_t kicks = static_cast<std::size_t>(
      std::count_if(a.hits.begin(), a.hits.end(), [](const Hit& h) { return h.kind == HitKind::Kick && h.s >= 0.3f; }));
  std::size_t n = reference_beats.size();
  // Up to two kicks may be missing: with 61 beats, 59 are enough. The 2 is added on the left
  // because n - 2 would wrap around for an unsigned n below 2. A NaN tempo fails its comparison.
  bool passed = worst < 0.004 && std::abs(a.bpm - 128.0) < 0.05 && kicks + 2 >= n;
  return {passed, format("%.3f BPM (128), worst beat %.1f ms, %zu kicks / %zu beats, %llu ms", a.bpm, worst * 1000.0,
                         kicks, n, static_cast<unsigned long long>(took_ms))};
}

ItemOutcome analysis_item(const std::optional<decode::DecodedMono>& decoded, std::optional<Analysis>& held) {
  if (!decoded) return {false, "nothing decoded"};
  AnalyzeOptions options;
  // Without a hint the tempo has to come from the signal itself. The range also admits 64 BPM, so
  // an analysis that settles on half the tempo is caught by the check against 128.
  options.bpm_hint = std::nullopt;
  options.min_bpm = 55.0;
  options.max_bpm = 215.0;
  options.beats_per_bar = 4;
  auto t0 = Clock::now();
  // The analysis is stored before it is judged, so pad_rules_item can still run on one that failed
  // here.
  held = analyze_track(*decoded, options, [](float) {});
  return judge_analysis(*held, drum_loop_beats(), ms_since(t0));
}

ItemOutcome judge_pad_rules(const RuleCounts& c, std::size_t beats) {
  std::string detail = format("every beat %zu · beat 1 %zu · layers: kick %zu · snare / clap %zu · every 8 bars %zu",
                              c.every_beat, c.beat_one, c.layers_kick, c.snare_clap, c.every_8_bars);
  // Bars are rounded up, as a started bar has a beat one too: 61 beats give 64 / 4 = 16, and 15 to
  // 17 presses pass. The values are signed so that the difference may fall below zero.
  auto quarter = static_cast<long long>((beats + 3) / 4);
  // For 61 beats this asks for at least 61 beat presses, 59 kicks and 28 snares; the loop has 30
  // bursts, on the odd beats.
  bool passed = c.every_beat >= beats && std::llabs(static_cast<long long>(c.beat_one) - quarter) <= 1 &&
                c.layers_kick + 2 >= beats && c.snare_clap + 2 >= beats / 2 && c.every_8_bars != 0;
  if (passed) return {true, detail};
  return {false, detail + format(" (beats %zu)", beats)};
}

ItemOutcome pad_rules_item(const std::optional<Analysis>& held) {
  if (!held) return {false, "no analysis"};
  const Analysis& a = *held;
  std::vector<Pad> layers = preset_pads("layers", "en");
  RuleCounts c;
  c.every_beat = evaluate_rules(a, base_rule(RuleSource::Beat, 0.0f, false)).size();
  c.beat_one = evaluate_rules(a, base_rule(RuleSource::Bar, 0.5f, false)).size();
  c.layers_kick = preset_count(a, layers, RuleSource::Kick);
  c.snare_clap = evaluate_rules(a, base_rule(RuleSource::Snare, 0.45f, true)).size();
  c.every_8_bars = preset_count(a, layers, RuleSource::Phrase);
  // The beat count is the signal's own, not the number the analysis found, so beats that the
  // analysis missed show up as missing presses.
  return judge_pad_rules(c, static_cast<std::size_t>(kLoopBeats));
}

}  // namespace tavrik::diag
