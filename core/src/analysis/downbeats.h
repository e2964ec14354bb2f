#pragma once
// Bars and downbeats of the final beats, per tempo segment.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/chroma.h"
#include "analysis/drum_hits.h"

namespace tavrik {

// What the bar phase and the beat strengths are read from.
struct BarInputs {
  const std::vector<Hit>& kicks;   // time order
  const std::vector<Hit>& snares;  // time order: the snares and claps, either marks the backbeat
  const std::vector<float>& kick_env;
  const std::vector<float>& onset_env;
  const std::vector<float>& frame_db;
  double fps = 0.0;
  const Chroma& chroma;
  // The percussive snare band, the backbeat where the snares went unnamed; none in a test that names them.
  const std::vector<float>* snare_env = nullptr;
  // The snare or clap odds of every moment (time order), the backbeat where
  // the kicks were named and the snares not; none in a test that names them.
  const std::vector<Hit>* faint_backbeat = nullptr;
  // The kicks a kit's network named without the song's music (time order),
  // which tell whether a segment's drums were named at all; `kicks` without them.
  const std::vector<Hit>* kit_kicks = nullptr;
  // The 4-16 kHz level of every frame (mean ln(1 + 1000 S)), whose rises mark
  // a snare's or clap's noise whatever the classifier named it; none in a
  // test that leaves it out.
  const std::vector<float>* high_level = nullptr;
  // The named kicks, snares, claps and hats in time order, on whose attacks
  // a grid's beats end; none in a test that leaves them out.
  const std::vector<Hit>* drums = nullptr;
  // The 150-1,000 Hz level of every frame (mean ln(1 + 1000 S)), where a
  // kick's swept body rises and dies away and a bass note holds; none in a
  // test that leaves it out.
  const std::vector<float>* low_mid_level = nullptr;
};

// The strongest kick or snare hit within 30 ms of t; 0 when none.
float kick_hit_at(double t, const BarInputs& in);
float snare_hit_at(double t, const BarInputs& in);
// The same of a list at each of a run of times (the lines of a stage, in
// order), the hits searched on from the last time's.
class HitsNear {
 public:
  explicit HitsNear(const std::vector<Hit>& hits) : cursor_(hits) {}
  float at(double t);

 private:
  HitCursor cursor_;
};
// The most snare or clap odds of the moments within 30 ms of t; 0 without them.
float faint_backbeat_at(double t, const BarInputs& in);
// The largest kick envelope value within 7 frames of t; the same of the
// snare envelope, 0 without one.
float kick_envelope_at(double t, const BarInputs& in);
float snare_envelope_at(double t, const BarInputs& in);
// The largest full-band onset envelope value within 2 frames of t.
float onset_envelope_at(double t, const BarInputs& in);

// Per-beat evidence of one segment, each list normalised by its mean. The
// snares are the snare envelope (at most 1) where fewer than a quarter of
// the beats have a snare hit.
struct BarEvidence {
  std::vector<float> K;  // kick
  std::vector<float> S;  // snare
  std::vector<float> H;  // harmonic change
  std::vector<float> E;  // level change
  float first_step = 0.0f;  // the first beat's level change, 0..1, not normalised
};
BarEvidence bar_evidence(std::span<const double> beats, const BarInputs& in);

// A bar of four's evidence where the labels mislead: where the named snares
// sit on one position of the bar (kicks on 1 taken for snares), the high
// band's rises at the beats stand for them, normalised by their mean; and a
// harmony change three times as strong on the odd beats as on the even (or
// the other way), on the beats of the snares, is the drums' and counts
// nothing. Positions count from the first beat.
void read_past_the_labels(BarEvidence& ev, std::span<const double> beats, const BarInputs& in);

// Index of the first downbeat among the first b beats; with b == 4 the other
// positions of the bar score as well. The lowest phase wins a tie. A step in
// level at the first beat backs the phase `bar_line`: 0, a bar line at the
// first beat, or where the beats run on from a segment before, the phase that
// carries its bars on.
std::size_t choose_bar_phase(const BarEvidence& ev, std::uint8_t b, std::size_t bar_line = 0);

// Strength of a beat at t: the largest half kick envelope plus full-band
// envelope within 6 frames, over 1.2, limited to 0..1.
float beat_strength(double t, const BarInputs& in);

// One Beat per time with its bar (0 at the first downbeat), position and
// strength; bars of four read their evidence past the labels. A segment whose
// first beat comes a beat after the last one before it carries those bars on.
std::vector<Beat> assign_bars(const std::vector<double>& beats, const std::vector<TempoSeg>& tempo, std::uint8_t b,
                              const BarInputs& in);

}  // namespace tavrik
