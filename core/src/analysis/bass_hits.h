#pragma once
// Bass-note attacks that are not drums.
#include <vector>

#include "analysis/analysis.h"
#include "dsp/filters.h"
#include "dsp/log_bands.h"

namespace tavrik {

// ln(1 + 10 x) and ln(1 + 1000 x), the logarithm in double precision.
float log_compress_10(float x);
float log_compress_1000(float x);

// Peaks of the 35-300 Hz onset envelope with the frames around strong kicks
// (s >= 0.3) and snares (s >= 0.2) blanked, away from those hits, at least
// 0.05 s apart, where the low band sounds as a held note does. The kicks and
// snares are the labelled ones: the kick band's own candidates also fire on
// bass notes.
std::vector<Hit> bass_hits(const dsp::Spectrogram& s, double fps, const std::vector<Hit>& kicks,
                           const std::vector<Hit>& snares, const dsp::FilterBank& bank);

// What the bass hits take from the spectrogram alone, before any hit is
// labelled: the low band's onset envelope, its scale, and the level a note
// must reach. Made beside the drum phase, which the rest waits for.
struct BassEvidence {
  std::vector<float> envelope;  // one value per frame; empty for a track too short
  float drums_scale = 0.0f;
  float least_level = 0.0f;
};
BassEvidence bass_evidence(const dsp::Spectrogram& s);
// As above, from the evidence of the same spectrogram, which it uses up.
std::vector<Hit> bass_hits(BassEvidence&& evidence, const dsp::Spectrogram& s, double fps,
                           const std::vector<Hit>& kicks, const std::vector<Hit>& snares,
                           const dsp::FilterBank& bank);

}  // namespace tavrik
