#pragma once
// Strong build-ups cut out of the sections they start in.
#include <cstdint>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/onset_envelopes.h"

namespace tavrik {

// Splits the section in which each build-up of strength 0.75 or more starts
// (more than 0.9 bar after its start and 0.5 s before its end); the tail
// becomes a build section. beat_period is the median beat interval.
void split_build_sections(std::vector<Section>& sections, const std::vector<Event>& buildups, double beat_period,
                          std::uint8_t beats_per_bar, const BandEnvelopes& env, double fps);

}  // namespace tavrik
