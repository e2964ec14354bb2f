#pragma once
// Whether a moment the network calls a hat has a top band that is heard.
//
// The network reads each band against its own level in the track
// (hit_features.h), so where no drum plays the top band is tiny, and the
// small rise there of a bass note or a pad looks like a hat. The gate reads
// the top band (5.4-15.4 kHz, the three top feature bands) at its most over
// frames j-2..j+4, in natural logs of energy, two ways:
//   top level     against the track's loud level, the 95th percentile of
//                 the energy of every band together over every eighth frame
//   top over mid  against the most of 1-5.4 kHz over the same frames
// A hat stays a hat when its top level is at least kLeastHatTopLevel, or its
// top over mid at least kLeastHatTopOverMid: a quiet hat in a loud mix is
// still bright against what sounds with it, while a bass note's or a pad's
// harmonics fall with frequency. The gate only takes hats away; the other
// classes never read it.
#include <cstddef>

#include "analysis/hit_features.h"
#include "dsp/filters.h"
#include "dsp/log_bands.h"

namespace tavrik {

// Both chosen on the tuning set of the accuracy corpus (bench/accuracy), the
// held-out kits and grooves left out. On the bass line and pad of each mix
// alone, with no drums, the network called 164 hats a minute, their top
// level -11.3 at the median; the quietest real hat reaches -9.6 (a TR808
// kit's ghost note in a mix). -10.2 (44 dB) is the least top level at which
// the bass and pad's hats fall no further: the 19 moments of theirs above it
// sit at -9.7, beside the real hats.
inline constexpr float kLeastHatTopLevel = -10.2f;
// Of the bass and pad's moments under that top level, the brightest reach
// -4.3; a third of a nat above that keeps them out. On the tuning songs (songs.py) this
// brings back the quiet hats of busy mixes that the top level alone lost.
inline constexpr float kLeastHatTopOverMid = -4.0f;

struct HatGate {
  const dsp::Spectrogram* spec = nullptr;
  dsp::BandRange top{};        // 5.4-15.4 kHz
  dsp::BandRange mid{};        // 1-5.4 kHz
  float track_loud_ln = 0.0f;  // ln of the 95th percentile of every band's energy together
};
HatGate hat_gate(const FeatureBands& bands);

// The top level and the top over mid of the moment at frame j, as above.
float hat_top_level(const HatGate& gate, std::size_t j);
float hat_top_over_mid(const HatGate& gate, std::size_t j);

// Whether the moment at frame j is heard as a hat; always when the sample
// rate leaves no top band to judge by.
bool heard_as_hat(const HatGate& gate, std::size_t j);

}  // namespace tavrik
