#pragma once
// Band-level score and second-burst flag of every snare hit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "dsp/log_bands.h"
#include "dsp/samples.h"

namespace tavrik {

struct SnareEvidence {
  float score = 0.0f;
  bool bursts = false;
  bool operator==(const SnareEvidence&) const = default;
};

// The band flux of the percussive part that scores a snare free of kicks, at
// every frame: 150-420 Hz and 800-3,500 Hz. Made while the percussive part
// exists, so that it need not be kept until the snares are known.
struct SnareFlux {
  std::vector<float> low_mid;
  std::vector<float> body;
};
SnareFlux snare_flux(const dsp::Spectrogram& s, const std::vector<float>& percussive);

// Energy over [t, t + 0.06 s) of the samples band-passed between lo and hi
// (the low-pass at most 0.45 r), after 0.02 s of filter warm-up where the track has it.
double band_energy(const dsp::Samples& x, std::uint32_t r, double lo, double hi, double t);

// Whether the 700-6,000 Hz level of a hit at t falls by 4.5 dB and rises again
// within its first 32 ms.
bool second_burst(const dsp::Samples& x, std::uint32_t r, double t);

// "snare-band <t>  s <s>  kick <bool>  score <score>  bursts <bool>" and a line feed.
std::string snare_debug_line(double t, float s, bool kick, float score, bool bursts);

// TAVRIK_DEBUG present with a valid UTF-8 value, the empty one included.
bool snare_debug_enabled();

// One record per snare hit, in order; with debug on, one line each on standard error.
std::vector<SnareEvidence> snare_evidence(const dsp::Samples& x, std::uint32_t r, double fps,
                                          const dsp::Spectrogram& s, const SnareFlux& flux,
                                          const std::vector<Hit>& kicks, const std::vector<Hit>& snares,
                                          bool debug);

}  // namespace tavrik
