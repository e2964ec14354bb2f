#pragma once
// Candidate beats: the best chain of onset peaks spaced by the local tempo.
#include <vector>

#include "analysis/tempo.h"

namespace tavrik {

// Beat times in seconds, ascending, from the combined onset envelope and the
// tempo spans; empty when the envelope is too short or has no chain.
std::vector<double> track_beats(const std::vector<float>& envelope, const std::vector<TempoSpan>& spans, double fps);

}  // namespace tavrik
