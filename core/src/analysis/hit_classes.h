#pragma once
// Which of kick, snare, clap and hat sound at each drum moment.
//
// The moments are the onset, kick, snare and hat candidates, those within
// 15 ms of a moment's first merged into it. A small network trained on
// rendered drum kits (bench/accuracy/train_hits.py, weights in
// hit_class_weights.cpp) reads each moment's band evidence (hit_features.h)
// and gives each class its own probability, so that a clap layered with a
// snare is both, and a hat under a kick is still a hat. A second network,
// which also heard kits under whole songs' music, names the kicks and snares
// that the first one missed where the kick or snare band's own detector heard
// them; a third, taught hats there, keeps only the hats it hears too. Then a
// model of each track's own kicks, snares and claps, fit on the moments the
// networks are sure of (track_model.h), names those of the same sound that a
// song's music hid from them. Each network and model is a fixed sequence of
// float sums, so a track gets the same labels everywhere.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/drum_hits.h"
#include "analysis/hit_features.h"
#include "analysis/onset_envelopes.h"
#include "dsp/log_bands.h"
#include "dsp/samples.h"

namespace tavrik {

inline constexpr std::size_t kHitClasses = 4;  // kick, snare, clap, hat
using HitClassOdds = std::array<float, kHitClasses>;
inline constexpr std::size_t kNetInputs = 2 * kHitFeatures;

struct HitMoment {
  double t = 0.0;       // seconds: the onset's time, else the first candidate's
  double kick_t = -1.0;  // the kick candidate's time, where its low end starts; -1 without one
  bool snare = false;    // a snare candidate joined it
  std::size_t frame = 0;
};

// The moments of a track's candidates, in time order.
std::vector<HitMoment> hit_moments(const DrumHits& d, double fps, std::size_t n_frames);

// Each feature's median over a track's moments (of an even count, the mean of the middle two).
HitFeatures track_medians(const std::vector<HitFeatures>& moments);

// The network's probability of each class, in kick, snare, clap, hat order,
// from a moment's features and the track's medians of them: a kit's drums
// are told apart by how they differ from each other as much as by their shape.
HitClassOdds hit_class_odds(const HitFeatures& f, const HitFeatures& medians);

struct LabelledHits {
  std::vector<Hit> kicks, snares, claps, hats;
  // The kicks that the kits' network named on its own, without those it heard
  // only under a song's music: where they are fewer than one a bar, a segment's
  // drums are not a kit the network knows.
  std::vector<Hit> kit_kicks;
  // Every moment whose snare or clap odds reach kFaintBackbeat, strength
  // those odds, named or not: where a mix hides a kit's backbeat from the
  // labels, its moments still stand out from the rest of the track.
  std::vector<Hit> faint_backbeat;
};
inline constexpr float kFaintBackbeat = 0.02f;

// The hits of every class at the moments, strengths against each class's
// envelope; a kick at its candidate's time, at most one within 50 ms; a hat
// only where its top band is heard (hat_gate.h). The medians are of every
// moment, or of 4,096 evenly spaced ones on a long track.
LabelledHits label_hits(const DrumHits& d, const BandEnvelopes& env, double fps, const dsp::Spectrogram& s,
                        const dsp::Samples& samples, std::uint32_t sample_rate);

// The snares and claps, in time order, one hit per moment with the stronger
// strength: either marks the backbeat.
std::vector<Hit> backbeat_hits(const LabelledHits& labelled);

}  // namespace tavrik
