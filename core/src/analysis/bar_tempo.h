#pragma once
// The tempo checked against the named kicks and backbeat: a syncopated
// groove read at 4/3 of its tempo moves to it.
//
// The tempo stage runs before the hits are named, and its comb hears every
// onset alike. A groove whose kicks and snares lie three 16ths apart (funk,
// with ghost notes) can comb best at 4/3 of its tempo, which no octave can
// undo. Once the hits are named the bar tells: a groove's kicks and backbeat
// repeat every bar, so at the right tempo a hit finds one of its own class a
// bar later. A bar is taken as three or four beats, whichever the hits repeat
// at more, since the beats per bar set for a track need not be its groove's.
// At 4/3 of the tempo those bars are 2 1/4 and 3 true beats, where a
// syncopated pattern does not repeat; a four-on-the-floor one repeats at 3
// beats, and so keeps its tempo. (A groove read at 3/4 of its tempo cannot be
// told: its bar of three is its bar of four.) Per span, with kicks and
// backbeat each scored as the share of their strength that repeats a bar on
// (0..1, summed),
//     the span moves to 3/4 of its tempo when that sum beats its own by
//     more than 0.5,
// and only into the octave the tempo stage prefers, [88, 176) BPM, within
// [min_bpm, max_bpm]. The moved tempo is refined as the stage refines a span.
#include <vector>

#include "analysis/analysis.h"
#include "analysis/tempo.h"

namespace tavrik {

struct BarTempoInput {
  const std::vector<float>& onset;  // the tempo stage's combined onset envelope
  double fps = 0.0;
  const std::vector<Hit>& kicks;     // time order
  const std::vector<Hit>& backbeat;  // the snares and claps, time order
  double min_bpm = 0.0, max_bpm = 0.0;
};

// The share of the hits' strength (0..1) that finds a hit within 30 ms one
// lag on, of the hits in [from_s, to_s) whose lag lands inside the hits'
// stretch; 0 for none.
float repeat_share(const std::vector<Hit>& hits, double lag_s, double from_s, double to_s);

// The spans, each at its tempo or at 3/4 of it where its bar says so.
std::vector<TempoSpan> tempo_on_the_bar(const std::vector<TempoSpan>& spans, const BarTempoInput& in);

}  // namespace tavrik
