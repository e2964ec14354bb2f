#pragma once
// Accents of the onset hits and the strength of every hit against its neighbours.
#include <cstdint>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/onset_envelopes.h"
#include "dsp/log_bands.h"

namespace tavrik {

// Sets a of the onset hits of a time-ordered hit list whose b are set: louder
// than the onsets one and two bars away, a jump of the overall level, band
// balance and a rising high band, gated out for soft onsets.
void onset_accents(std::vector<Hit>& hits, const dsp::Spectrogram& spec, const BandEnvelopes& env, double fps,
                   std::uint8_t beats_per_bar);

// Sets p of every hit: its strength against the 90th percentile of the hits of
// its kind within four seconds.
void relative_strength(std::vector<Hit>& hits);

}  // namespace tavrik
