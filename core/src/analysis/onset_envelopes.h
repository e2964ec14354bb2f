#pragma once
// Band onset envelopes and per-frame level curves of a track.
#include <cstddef>
#include <vector>

#include "dsp/log_bands.h"
#include "dsp/samples.h"

namespace tavrik {

// One value per spectrogram frame in every list.
struct BandEnvelopes {
  std::vector<float> onset_env;   // full band, normalised
  std::vector<float> kick_env;    // percussive 30-135 Hz, normalised
  std::vector<float> snare_env;   // percussive 150-330 Hz (half weight) and 1,200-6,500 Hz, normalised
  std::vector<float> hat_env;     // percussive 7,000-16,000 Hz, normalised
  std::vector<float> frame_db;    // loudness of the four hops around each frame
  std::vector<float> low_level;   // mean ln(1 + 1000 S) over 30-150 Hz
  std::vector<float> high_level;  // the same over 4,000-16,000 Hz
  std::vector<float> low_mid_level;  // the same over 150-1,000 Hz
  std::vector<float> low_power;   // sum of S^2 over 30-150 Hz
  // 10^(frame_db / 10) of every frame, what the section levels average,
  // taken once by the section phase for every later reader; else empty.
  std::vector<double> frame_power;
};

// ln(1 + g x) with the logarithm in single precision, or in double precision
// rounded to single.
enum class LogPrecision { Single, Double };

// Adds w times the positive flux of every band with its centre in [lo, hi] to
// E: each band's ln(1 + g v) against the largest compressed value of itself and
// its neighbours over a lag that grows towards the bass (8 frames below 220 Hz,
// 5 below 1,000 Hz, else 3), ending two frames back. V has the spectrogram's shape.
void band_onset_envelope(const dsp::Spectrogram& s, const std::vector<float>& V, float lo, float hi, float g,
                         float w, std::vector<float>& E, LogPrecision precision = LogPrecision::Single);

// The same with logs = ln(1 + g V) already taken, in V's layout.
void band_onset_envelope_from_logs(const dsp::Spectrogram& s, const std::vector<float>& V,
                                   const std::vector<float>& logs, float lo, float hi, float g, float w,
                                   std::vector<float>& E);

// The 99.5th percentile (at least 0.000001): what an envelope is divided by.
float envelope_scale(const std::vector<float>& E);
// Divides by envelope_scale(E), or by least_scale where that is larger.
void normalise_envelope(std::vector<float>& E, float least_scale = 0.0f);

// Loudness in dB of the samples from (t - 2) to (t + 2) hops for every frame t.
std::vector<float> frame_loudness(const dsp::Samples& x, std::size_t hop, std::size_t frames);

// The kick, snare and hat envelopes, from the percussive part; not normalised
// when a long track's are made a time block at a time.
enum class Normalised { Yes, No };
void drum_envelopes(const dsp::Spectrogram& s, const std::vector<float>& percussive, BandEnvelopes& e,
                    Normalised normalised = Normalised::Yes);
// The full-band envelope from log1000, not normalised.
void full_band_envelope(const dsp::Spectrogram& s, const std::vector<float>& log1000, std::vector<float>& E);
// The low, low-mid and high levels and the low power, from log1000.
void band_levels(const dsp::Spectrogram& s, const std::vector<float>& log1000, BandEnvelopes& e);
// The full-band envelope and the level curves, from log1000, the spectrogram's
// log_compressed with g = 1000.
void level_envelopes(const dsp::Spectrogram& s, const std::vector<float>& log1000, const dsp::Samples& samples,
                     std::size_t hop, BandEnvelopes& e);
// Both.
BandEnvelopes band_envelopes(const dsp::Spectrogram& s, const std::vector<float>& percussive,
                             const dsp::Samples& samples, std::size_t hop);

}  // namespace tavrik
