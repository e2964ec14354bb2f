#pragma once
// Sections on bar lines with their loudness, levels and kinds.
#include <cstdint>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/onset_envelopes.h"

namespace tavrik {

// Level 1..5 of a loudness d in dB against the loudest part of the track.
std::uint8_t level_class(float d);

// Frames a .. e - 1 of a curve of length len that a stretch [t0, t1) covers:
// at least one when the curve has frames, and the last frame only when the
// stretch starts on it.
struct FrameWindow {
  std::size_t a = 0, e = 0;
  bool empty() const { return e <= a; }
  std::size_t size() const { return e - a; }
};
FrameWindow frame_window(std::size_t len, double fps, double t0, double t1);

// Low-band energy level in dB over the frames of w: 10 log10 of the mean
// low-band power; -120 over no frames.
float low_band_db(const std::vector<float>& low_power, FrameWindow w);

// 10^(dB / 10) of every frame level: BandEnvelopes::frame_power.
std::vector<double> frame_powers(const std::vector<float>& frame_db);

// Loudness in dB of [t0, t1): half the energy mean of the frame levels plus
// half the low-band energy level, over the same frames. Reads the frames'
// powers from env.frame_power where they are taken, the same values.
float level_db(const BandEnvelopes& env, double fps, double t0, double t1);

// The loudness the section levels are measured against: the largest of each
// section's level_db less its db.
float section_reference_db(const std::vector<Section>& sections, const BandEnvelopes& env, double fps);

// Sections in time order, from 0 to duration.
std::vector<Section> find_sections(const std::vector<Beat>& beats, double duration, double fps,
                                   const BandEnvelopes& env);

}  // namespace tavrik
