#pragma once
// Kick, snare, hat and onset hits from the band onset envelopes.
#include <cstddef>
#include <limits>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/onset_envelopes.h"
#include "dsp/filters.h"
#include "dsp/log_bands.h"

namespace tavrik {

// Rise of energy in the bands with centres in [lo, hi] at frame j: per band the
// largest value of the ten frames from j against the smallest of frames j - 14
// to j - 5, squared differences summed where positive. V has the spectrogram's shape.
float band_flux(const dsp::Spectrogram& s, const std::vector<float>& V, float lo, float hi, std::size_t j);
// band_flux at each of `frames`, in one pass over the bands.
std::vector<float> band_flux_at(const dsp::Spectrogram& s, const std::vector<float>& V, float lo, float hi,
                                const std::vector<std::size_t>& frames);
// band_flux at every frame j, in one pass over the bands.
std::vector<float> band_flux_curve(const dsp::Spectrogram& s, const std::vector<float>& V, float lo, float hi);

// Frame of a time for the band tests: round(t * fps) + 1, at most T - 1.
std::size_t hit_frame(double t, double fps, std::size_t T);

// Parabolic offset of a peak at j within [-0.5, 0.5]; 0 at either end of E.
double subframe_offset(const std::vector<float>& E, std::size_t j);

// Peak-picking windows in frames: 0.03 s for the maximum, 0.1 s before and
// 0.07 s after for the mean.
struct PeakWindows {
  std::size_t max = 0, pre_avg = 0, post_avg = 0;
};
PeakWindows peak_windows(double fps);

// Reference flux ratios measured at the kicks.
struct KickRefs {
  float mid_ratio = 0.0f;
  float high_ratio = 0.0f;
  bool valid = false;
};

struct PeakCandidate {
  std::size_t frame = 0;
  float value = 0.0f;
  bool passed = false;
};

// Frames of the passed candidates that clear the selection level of the kind.
std::vector<std::size_t> next_strong_candidate(const std::vector<PeakCandidate>& candidates, HitKind kind);

// Hits of the given frames of E: refined times, strengths against the 98th
// percentile of E at those frames, no two within 0.02 s. With peak_times,
// the time of each kept hit's peak before refinement goes there too.
std::vector<Hit> hits_at_peaks(const std::vector<float>& E, const std::vector<std::size_t>& frames, double fps,
                               HitKind kind, const dsp::FilterBank& bank, std::vector<double>* peak_times = nullptr);

std::vector<Hit> detect_drum_hits(const std::vector<float>& E, double fps, HitKind kind, float threshold, float delta,
                                  std::size_t wait, const dsp::FilterBank& bank, const dsp::Spectrogram& s,
                                  const KickRefs& refs, std::vector<double>* peak_times = nullptr);

// Flux ratios at the kicks of strength 0.25 or more; valid from eight of them on.
KickRefs kick_refs(const std::vector<Hit>& kicks, const dsp::Spectrogram& s, double fps);

// Drops the hats that merely echo a strong snare within 15 ms, once six strong snares set the level.
std::vector<Hit> prune_hats(std::vector<Hit> hats, const std::vector<Hit>& snares, const dsp::Spectrogram& s,
                            double fps);

struct DrumHits {
  std::vector<Hit> kicks, snares, hats, onsets;
  // The kicks placed a quarter of the way up their rise, where the beat grid
  // and the bars were set to find them; the kicks above start where the rise does.
  std::vector<Hit> kicks_up_the_rise;
};

DrumHits drum_hits(const BandEnvelopes& env, double fps, const dsp::FilterBank& bank, const dsp::Spectrogram& s);

// First hit of a time-ordered list not earlier than t.
std::vector<Hit>::const_iterator first_hit_from(const std::vector<Hit>& hits, double t);

// first_hit_from for a run of times, as a stage asks it line by line: where a
// time is no earlier than the last, found on from the last one's hit, else
// searched anew. The list outlives it.
class HitCursor {
 public:
  explicit HitCursor(const std::vector<Hit>& hits) : hits_(&hits), at_(hits.begin()) {}
  std::vector<Hit>::const_iterator from(double t) {
    if (!(t >= last_))
      at_ = first_hit_from(*hits_, t);
    else
      while (at_ != hits_->end() && at_->t < t) ++at_;
    last_ = t;
    return at_;
  }
  const std::vector<Hit>& hits() const { return *hits_; }

 private:
  const std::vector<Hit>* hits_;
  std::vector<Hit>::const_iterator at_;
  double last_ = std::numeric_limits<double>::quiet_NaN();  // none yet: the first is searched
};

}  // namespace tavrik
