#pragma once
// Log-frequency band spectrogram and its percussive part.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/samples.h"

namespace tavrik::dsp {

struct Spectrogram {
  std::vector<float> centres;  // band centre frequencies in Hz, ascending
  std::vector<float> values;   // band-major: band b at frame t is values[b * n_frames + t]
  std::size_t n_frames = 0;
  std::size_t n_bands = 0;
  double frame_step = 0.0;  // seconds between frames: hop / sample rate

  float at(std::size_t band, std::size_t frame) const { return values[band * n_frames + frame]; }
};

// The band layout for a rate and FFT size: the edges walked, and per band its
// bins [lo, hi) and its centre.
struct BandLayout {
  std::vector<float> edges;
  std::vector<std::size_t> lo, hi;
  std::vector<float> centres;
};
BandLayout log_band_layout(std::uint32_t sample_rate, std::size_t fft_size, float fmin, float fmax,
                           float bands_per_octave);

// Frames centred on t * hop, periodic Hann window, band values the RMS of the
// bin magnitudes; compression > 0 gives ln(1 + compression * value).
Spectrogram log_spectrogram(const Samples& samples, std::uint32_t sample_rate, std::size_t hop,
                            std::size_t fft_size, float fmin, float fmax, float bands_per_octave, float compression);

// |X[k]| for k in [k0, k1), as the C library's hypotf gives it.
void magnitudes(const std::complex<float>* X, std::size_t k0, std::size_t k1, float* out);
// out[j] = x[j] * window[j] for j < n: a transform's windowed frame.
void windowed(const float* x, const float* window, std::size_t n, float* out);

// ln(1 + g v) of every value v of the spectrogram, in its layout: the level
// that several phases read, taken once.
std::vector<float> log_compressed(const Spectrogram& s, float g);

// Percussive part: the spectrogram under a soft mask from a median along time
// (time_window frames) and one along frequency (freq_window bands).
std::vector<float> median_split(const Spectrogram& s, std::size_t time_window, std::size_t freq_window);

// The median of nine values.
float median_of_nine_values(const float* v);

// Median of each window of window / 2 values either side, edges repeated.
std::vector<float> running_median(const std::vector<float>& x, std::size_t window);
// running_median of `count` rows of n values (4, 8 or 16) at once, into as many
// lists of n: the same values, a fraction of the steps. 8 rows at once need
// AVX2, 16 AVX-512; running_median_rows() says how many rows this machine
// takes at once.
std::size_t running_median_rows();
void running_medians(const float* const* rows, std::size_t count, std::size_t n, std::size_t window,
                     float* const* outs);

}  // namespace tavrik::dsp
