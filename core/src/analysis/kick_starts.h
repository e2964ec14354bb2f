#pragma once
// Where each kick starts: the time the hit list gives it.
#include <cstdint>
#include <vector>

#include "analysis/analysis.h"
#include "dsp/samples.h"

namespace tavrik {

// The kicks' start times, in time order. A kick is found where its low end
// rises: a body that starts high and sweeps down reaches the low band late,
// and on the tail of the kick before, the low end may seem to rise early. A
// kick whose own attack sounds at its time keeps it. Otherwise its start is
// where the track above 300 Hz rises most over the 8 ms before, within 20 ms
// either side of its time, to a tenth of the kick's own peak or more; a rise
// after its time counts only where none came before. Where that band shows
// no such rise, as where a bright bass fills it, the track above 4.5 kHz is
// searched the same way; where neither does, the track above 300 Hz up to
// 60 ms before the kick's time, for a sweep that starts high and falls
// slowly into the low band, the last rise there so that a hat before it is
// not taken. A click well ahead of its body is not told from a hat ahead of
// a kick whose sample starts late: both keep the body's time. No start is
// within 0.02 s after the kick before, nor within 0.02 s of the start before.
std::vector<double> kick_starts(const std::vector<Hit>& kicks, const dsp::Samples& samples, std::uint32_t sample_rate);

}  // namespace tavrik
