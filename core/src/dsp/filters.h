#pragma once
// Small numeric routines shared by the analysis phases.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/log_bands.h"
#include "dsp/samples.h"

namespace tavrik::dsp {

// Centred mean over 2 * (window / 2) + 1 elements, cut at the ends.
std::vector<float> moving_average(const std::vector<float>& x, std::size_t window);
std::vector<float> moving_rms(const std::vector<float>& x, std::size_t window);
// Gaussian kernel of radius ceil(3 sigma), edges repeated; sigma < 0.3 copies.
std::vector<float> gaussian_smooth(const std::vector<float>& x, float sigma);
// Normalised linear autocorrelation, lags 0..min(L - 1, max_lag).
std::vector<float> autocorrelate(const std::vector<float>& x, std::size_t max_lag);
// Nearest-rank percentile of the finite values; 0 when there are none.
float percentile(const std::vector<float>& x, double q);
// The index in ascending order of the value percentile picks of `count`
// finite values (count >= 1).
std::size_t percentile_rank(std::size_t count, double q);
std::vector<std::size_t> peak_pick(const std::vector<float>& x, std::size_t pre_max, std::size_t post_max,
                                   std::size_t pre_avg, std::size_t post_avg, float delta, float threshold,
                                   std::size_t wait);
// Weighted autocorrelation at the first four multiples of the beat lag.
double comb_score(double fps, const std::vector<float>& autocorr, double bpm);

struct Biquad {
  double b0, b1, b2, a1, a2;
};

// Second-order sections with corner f at rate r and a Q of 1/1.414.
Biquad low_pass(double f, double r);
Biquad high_pass(double f, double r);
// One forward pass in place from a zero state, the recursion in double precision.
void biquad_forward(std::vector<float>& x, const Biquad& c);
// biquad_forward with `first`, then with `second`, in one pass: the same values.
void biquad_forward_pair(std::vector<float>& x, const Biquad& first, const Biquad& second);

// Zero-phase filtering, then the RMS envelope reduced to one value per 4 samples.
std::vector<float> biquad_filtfilt(const std::vector<float>& x, const Biquad& c, std::size_t window);

struct FilterBank {
  std::vector<float> low_env;   // 160 Hz low-pass
  std::vector<float> high_env;  // 1,800 Hz high-pass
  std::vector<float> wide_env;  // 40 Hz high-pass
  double env_rate = 0.0;        // envelope values per second
  // A long track's three envelopes in a store instead, one after another,
  // each stored_length values long; the lists above are then empty.
  std::shared_ptr<const FloatSource> stored;
  std::size_t stored_length = 0;
};
enum class BankEnvelope { Low, High, Wide };

// One envelope of a bank as a refinement reads it, a stretch at a time from
// a store: e[i] for i < size(). Not shared between threads.
class EnvelopeReader {
 public:
  EnvelopeReader(const FilterBank& bank, BankEnvelope which);
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  // Values [begin, end), begin <= end <= size(): in the bank's list, or read
  // into this reader's buffer, valid until the next call.
  const float* window(std::size_t begin, std::size_t end);

 private:
  const float* held_ = nullptr;
  const FloatSource* source_ = nullptr;
  std::uint64_t at_ = 0;  // the envelope's first value in the store
  std::size_t n_ = 0;
  std::vector<float> buf_;
};

// RMS windows in samples of the low, high and wide envelopes at a rate.
std::array<std::size_t, 3> envelope_windows(std::uint32_t sample_rate);
// With a store, the envelopes go there (FilterBank::stored) instead of lists.
FilterBank design_and_filter(const Samples& samples, std::uint32_t sample_rate,
                             std::shared_ptr<FloatStore> store = nullptr);

// origin + k * period for every k with the time in [t0, t1].
std::vector<double> grid_times(double origin, double period, double t0, double t1);

// Bands [first, last) whose centres lie in [lo, hi]: the first centre at least
// lo and the first above hi, either the band count when there is none.
struct BandRange {
  std::size_t first = 0, last = 0;
  bool empty() const { return last <= first; }
};
BandRange band_range(const std::vector<float>& centres, float lo, float hi);

// Per-frame mean of ln(1 + 1000 v) over the bands with centres in [lo, hi].
std::vector<float> band_log_level(const Spectrogram& s, std::size_t frames, float lo, float hi);
// The same from log1000, the spectrogram's log_compressed with g = 1000.
std::vector<float> band_log_level(const Spectrogram& s, const std::vector<float>& log1000, std::size_t frames,
                                  float lo, float hi);

}  // namespace tavrik::dsp
