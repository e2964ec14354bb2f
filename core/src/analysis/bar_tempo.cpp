#include "analysis/bar_tempo.h"

#include <algorithm>
#include <cmath>

#include "analysis/drum_hits.h"

namespace tavrik {
namespace {

constexpr double kSecondsPerMinute = 60.0;
// A hit repeats when one of its class lies this close to a bar after it:
// the window the hits are scored in.
constexpr double kRepeatWithin_s = 0.03;
// The bars a groove is tried in, in beats.
constexpr double kBarBeats[] = {3.0, 4.0};
// The relative of a tempo that a comb confuses with it and no octave reaches.
// (A reading at 3/4 of the tempo is no fault the bar can show: its bar of
// three is the groove's bar of four.)
constexpr double kThreeQuarters = 0.75;
// Of the two shares' sum (0..2), how much 3/4 of the tempo must beat the
// span's own by: on the rendered grooves a right tempo's 3/4 never beat it,
// a funk groove's true tempo beat its 4/3 reading by 2.
constexpr float kThreeQuartersLead = 0.5f;
// Fewer kicks and backbeat hits than two bars of eighths say nothing of a bar.
constexpr std::size_t kFewestHits = 8;
// A span the tempo stage refines on its own.
constexpr double kRefinedSpan_s = 8.0;

std::size_t hits_within(const std::vector<Hit>& hits, double from_s, double to_s) {
  return static_cast<std::size_t>(std::distance(first_hit_from(hits, from_s), first_hit_from(hits, to_s)));
}

// Of a bar of three beats and one of four, the one the hits repeat at more:
// the beats per bar set for the track need not be the groove's.
float bar_score(const BarTempoInput& in, double bpm, double from_s, double to_s) {
  float best = 0.0f;
  for (const double beats : kBarBeats) {
    const double bar_s = beats * kSecondsPerMinute / bpm;
    best = std::max(best, repeat_share(in.kicks, bar_s, from_s, to_s) + repeat_share(in.backbeat, bar_s, from_s, to_s));
  }
  return best;
}

}  // namespace

float repeat_share(const std::vector<Hit>& hits, double lag_s, double from_s, double to_s) {
  if (hits.empty()) return 0.0f;
  const double last = hits.back().t + kRepeatWithin_s;
  float found = 0.0f, all = 0.0f;
  // The times a lag on never decrease either: the first hit from each is
  // found on from the last one's, itself no later than the first's.
  auto near = first_hit_from(hits, from_s + lag_s - kRepeatWithin_s);
  for (auto it = first_hit_from(hits, from_s); it != hits.end() && it->t < to_s; ++it) {
    const double at = it->t + lag_s;
    if (at > last) break;
    all += it->s;
    for (const double from = at - kRepeatWithin_s; near != hits.end() && near->t < from;) ++near;
    if (near != hits.end() && near->t <= at + kRepeatWithin_s) found += it->s;
  }
  return all > 0.0f ? found / all : 0.0f;
}

std::vector<TempoSpan> tempo_on_the_bar(const std::vector<TempoSpan>& spans, const BarTempoInput& in) {
  std::vector<TempoSpan> out = spans;
  if (in.fps <= 0.0) return out;
  for (TempoSpan& s : out) {
    const double from_s = static_cast<double>(s.start_frame) / in.fps;
    const double to_s = static_cast<double>(s.end_frame) / in.fps;
    if (hits_within(in.kicks, from_s, to_s) + hits_within(in.backbeat, from_s, to_s) < kFewestHits) continue;
    const double moved = kThreeQuarters * s.bpm;
    if (!(in_preferred_octave(moved) && moved >= in.min_bpm && moved <= in.max_bpm)) continue;
    if (!(bar_score(in, moved, from_s, to_s) > bar_score(in, s.bpm, from_s, to_s) + kThreeQuartersLead)) continue;
    s.bpm = moved;
    const std::size_t end = std::min(s.end_frame, in.onset.size());
    if (end > s.start_frame && to_s - from_s > kRefinedSpan_s) {
      const std::vector<float> part(in.onset.begin() + static_cast<std::ptrdiff_t>(s.start_frame),
                                    in.onset.begin() + static_cast<std::ptrdiff_t>(end));
      // With a hint the centre and width play no part.
      s.bpm = estimate_tempo(part, in.fps, in.min_bpm, in.max_bpm, moved, 1.0, moved).bpm;
    }
  }
  return out;
}

}  // namespace tavrik
