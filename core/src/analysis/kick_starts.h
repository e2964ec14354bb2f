#pragma once
// Where each kick starts: the time the hit list gives it.
#include <cstdint>
#include <vector>

#include "analysis/analysis.h"
#include "dsp/samples.h"

namespace tavrik {

// The kicks' start times, in time order. A kick is found where its low end
// rises, which a click ahead of its body, or a body that starts high and
// sweeps down, comes before by up to 20 ms; on the tail of the kick before,
// its low end may seem to rise early. Its start is where the track above
// 300 Hz rises most over the 8 ms before, within 20 ms either side of the
// kick's time, up to a tenth of the kick's own peak or more; a rise after the
// kick's time counts only where none came before it. A kick with no such
// rise keeps its time. No start is within 0.02 s after the kick before it,
// nor within 0.02 s of the start before it.
std::vector<double> kick_starts(const std::vector<Hit>& kicks, const dsp::Samples& samples, std::uint32_t sample_rate);

}  // namespace tavrik
