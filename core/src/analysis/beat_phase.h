#pragma once
// Beats on the beat: a segment whose beats fell on the off-beats moves them
// half a beat.
//
// The grid follows the strongest drums, and in a syncopated groove the kicks
// sit on the "and" often enough to pull the grid there. What marks the beat is
// the backbeat: snares or claps on every other beat (2 and 4, or 3 alone in
// half time) and none between them. A hat or a kick taken for a snare on every
// off-beat alternates nothing, and a snare hit counts only by how much it
// stands above the kick under it, so neither fakes a backbeat.
// Per segment of at least 8 beats, the beats and the midpoints between them
// are each scored as
//     0.5 * mean kick hit      + |mean snare evidence of the even lines -
//                                 mean snare evidence of the odd lines|,
// and the midpoints replace the beats when they score more than 1.2 times as
// much plus 0.05, unless the rises of the high band's level (a snare's noise,
// however it was named) alternate from beat to beat by 0.1 more than from
// midpoint to midpoint; and they replace them where those rises stand 0.1
// higher on both beats of a backbeat at the midpoints than the beats'
// alternate, and no lower on the whole. They replace them too where the
// 150-1,000 Hz level bursts (rises and dies away within 140 ms, as a kick's
// swept body does, where a bass note's harmonics hold) at the midpoints more
// than 2 times as much as at the beats plus 0.03, their onsets at least 0.65
// of the beats'. A grid a quarter beat off (bass
// notes on the 16ths) moves a quarter beat when the total of the moved lines
// is more than 1.5 times the better of those totals plus 0.05 and the onsets
// at the moved lines are at least as strong as at the beats. Last, a grid
// segment's beats move onto the named drums where most of them agree on an
// offset (drum_hit_shift) and the onsets at the moved beats are at least as
// strong.
#include <vector>

#include "analysis/analysis.h"
#include "analysis/downbeats.h"
#include "analysis/hit_classes.h"

namespace tavrik {

// The kicks, snares, claps and hats in one list, in time order.
std::vector<Hit> named_drums(const LabelledHits& labelled);

// The beats of every segment on the beat; music_start and music_end bound
// where a moved segment may gain a beat at its ends.
std::vector<double> beats_on_the_beat(const std::vector<double>& beats, const std::vector<TempoSeg>& tempo,
                                      const BarInputs& in, double music_start, double music_end, double duration);

}  // namespace tavrik
