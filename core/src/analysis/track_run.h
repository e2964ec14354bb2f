#pragma once
// What one run of analyze_track shares between its phases.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/bass_hits.h"
#include "analysis/chroma.h"
#include "analysis/drum_hits.h"
#include "analysis/grid_fit.h"
#include "analysis/hit_classes.h"
#include "analysis/onset_envelopes.h"
#include "analysis/pipeline.h"
#include "analysis/snare_evidence.h"
#include "analysis/tempo.h"
#include "dsp/filters.h"
#include "dsp/log_bands.h"

namespace tavrik {

struct TrackRun {
  std::uint32_t r = 1;                // sample rate, at least 1
  double duration = 0.0;              // seconds
  std::size_t hop = 1;                // samples per frame
  std::uint8_t beats_per_bar = 4;     // limited to 2..12
  std::filesystem::path scratch;      // where a long track's lists wait; empty: memory
  dsp::Spectrogram spec;              // linear log-frequency spectrogram
  std::vector<float> percussive;      // its median-split percussive part, same shape
                                      // (released after the envelopes)
  BandEnvelopes env;                  // onset envelopes and level curves, one value per frame
  SnareFlux snare_flux;               // percussive flux for the snare evidence; made for its debug lines alone
                                      // (released after it)
  double fps = 0.0;                   // frames per second, r / hop
  std::vector<float> onset;           // combined onset envelope of the tempo search
  std::vector<TempoSpan> spans;       // stretches of steady tempo, in time order
  dsp::FilterBank bank;               // filtered envelopes for refining hit times
  bool bank_made = false;             // the bank filtered already, beside the earlier phases
                                      // (released after the bass hits)
  DrumHits drums;                     // kick, snare, hat and onset hits, each in time order
  std::optional<BassEvidence> bass_evidence;  // made beside the drum-band phase, used up by the bass hits
  std::vector<Hit> bass;              // bass hits in time order
  LabelledHits labelled;              // the kicks, snares, claps and hats of the hit list
  std::vector<double> kick_starts;    // where each labelled kick starts: the time the
                                      // record gives it, once every stage has read the kicks
  std::vector<SnareEvidence> snare_evidence;  // one per snare hit, for the debug lines alone; else empty
  std::vector<double> beat_candidates;  // tracked beats in seconds, before the grid fit
  std::vector<BeatAnchor> anchors;      // strong kicks and onsets, by time
  std::vector<double> beat_times;       // final beats in seconds, ascending
  Chroma chroma;                        // pitch-class profile on its own frame grid
  Wave wave;                            // waveform overview, made early, handed on at the end

  // The lists that the phases hand on into the result.
  std::vector<TempoSeg> tempo;
  std::vector<Beat> beats;
  std::vector<Hit> hits;
  std::vector<Section> sections;
  std::vector<Event> cuts;  // found with the sections, handed on into the events
  std::vector<Event> events;
};

// The drum-band phase: filter bank, drum and onset hits, their labels, snare
// evidence; it releases the snare flux. The bass hits, after it, read the
// labels and the filter bank (and their evidence, made here when not made
// before), and release the bank.
void run_drum_band(TrackRun& run, const dsp::Samples& samples);
void run_bass_hits(TrackRun& run);
// The section phase with the cuts (taking the frames' powers that every
// later section level reads), and the phase after it up to the event
// list: hit list, accents, drop starts, build-ups, build sections and fills.
void run_sections(TrackRun& run);
void run_hits_and_events(TrackRun& run);

}  // namespace tavrik
